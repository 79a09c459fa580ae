// Recommended sheets: a tab per service, its tags (the default, the pinned ones
// and a panel of all groups), and the sheets of the chosen tag page by page.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { ChevronDown } from "lucide-react";
import { LoadStatus } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Chip, TabBar } from "@/shared/ui/controls";
import { PluginFeatureUnavailable, StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { MediaGrid, type MediaCard } from "./media-grid";
import { PagedLoader } from "./paged-loader";

interface Tag {
  id: string;
  title: string;
  [field: string]: unknown;
}
interface TagGroups {
  pinned?: Tag[];
  data?: Array<{ title?: string; data?: Tag[] }>;
}
const DEFAULT_TAG: Tag = { id: "", title: "" };

export function RecommendSheetsPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = usePageService("plugin-client");
  const plugins = client?.getDistinctSupportedPlugin("getRecommendSheetsByTag") ?? [];
  const [chosen, setChosen] = useState<string | null>(null);
  const plugin = plugins.find((p) => p.hash === chosen) ?? plugins[0];
  const hash = plugin?.hash ?? "";
  const [tags, setTags] = useState<{ hash: string; groups: TagGroups | null }>({ hash: "", groups: null });
  const [tag, setTag] = useState<Tag>(DEFAULT_TAG);
  const [panelOpen, setPanelOpen] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  const [loader] = useState(() => new PagedLoader<MediaCard>(async () => ({ items: [] })));
  const state = useSyncExternalStore(
    (listener) => loader.subscribe(listener),
    () => loader.snapshot,
  );

  useEffect(() => {
    setTag(DEFAULT_TAG);
    setPanelOpen(false);
    if (!hash || !client) return;
    setTags({ hash, groups: null });
    client
      .callPluginMethod({ hash, method: "getRecommendSheetTags" })
      .then((answer) => setTags({ hash, groups: (answer as TagGroups) ?? {} }))
      .catch(() => setTags({ hash, groups: {} }));
  }, [hash, client]);

  useEffect(() => {
    if (!hash || !client) return;
    void loader.open(`${hash}\0${tag.id}`, {}, async (page, signal) => {
      const answer = (await client.callPluginMethod({
        hash,
        method: "getRecommendSheetsByTag",
        args: [tag, page],
        signal,
      })) as { data?: MediaCard[]; isEnd?: boolean } | null;
      return { items: answer?.data ?? [], isEnd: answer?.isEnd };
    });
  }, [hash, tag, client, loader]);

  useEffect(() => {
    if (!panelOpen) return;
    const onDown = (event: MouseEvent) => {
      if (!panelRef.current?.contains(event.target as Node)) setPanelOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [panelOpen]);

  if (!plugin) {
    return (
      <div className="lib-page" data-page="recommend-sheets">
        <div className="search-page__head">
          <h1 className="search-page__title">{t("playlist.recommend")}</h1>
        </div>
        <PluginFeatureUnavailable featureName={t("playlist.recommend")} />
      </div>
    );
  }
  const groups = tags.hash === hash ? tags.groups : null;
  const hasGroups = !!groups?.data?.length;
  const pick = (next: Tag) => {
    setTag(next);
    setPanelOpen(false);
  };
  return (
    <div className="lib-page" data-page="recommend-sheets">
      <div className="search-page__head">
        <h1 className="search-page__title">{t("playlist.recommend")}</h1>
        <TabBar
          activeKey={hash}
          onChange={setChosen}
          items={plugins.map((p) => ({ key: p.hash, label: p.platform }))}
        />
      </div>
      {groups === null ? (
        <StatusPlaceholder status={LoadStatus.Pending} />
      ) : (
        <>
          <div className="search-page__chips" ref={panelRef}>
            <Chip
              label={tag.id === "" ? t("playlist.default_tag") : tag.title}
              active={tag.id === "" || panelOpen}
              suffix={hasGroups ? <ChevronDown className="chip__chevron" /> : undefined}
              onClick={() => (hasGroups ? setPanelOpen((v) => !v) : pick(DEFAULT_TAG))}
            />
            {(groups.pinned ?? []).map((pinned) => (
              <Chip key={pinned.id} label={pinned.title} active={pinned.id === tag.id} onClick={() => pick(pinned)} />
            ))}
            {panelOpen ? (
              <div className="tag-panel see-through">
                {groups.data!.map((group, index) => (
                  <div key={`${group.title}\0${index}`} className="tag-panel__group">
                    <div className="tag-panel__title">{group.title}</div>
                    <div className="search-page__chips">
                      {(group.data ?? []).map((item) => (
                        <Chip key={item.id} label={item.title} active={item.id === tag.id} onClick={() => pick(item)} />
                      ))}
                    </div>
                  </div>
                ))}
              </div>
            ) : null}
          </div>
          <MediaGrid
            data={state.items}
            requestStatus={state.status}
            onRetry={() => void loader.retry()}
            emptyTitle={t("playlist.recommend_empty")}
            enableLoadMore={!state.isEnd && state.items.length > 0}
            loadMoreStatus={
              state.isEnd ? LoadStatus.Done : state.status === LoadStatus.Done ? LoadStatus.Idle : state.status
            }
            onLoadMore={() => void loader.loadMore()}
            onLoadMoreRetry={() => void loader.retry()}
            onItemClick={(card) =>
              navigate(`/musicsheet/${encodeURIComponent(card.platform)}/${encodeURIComponent(String(card.id))}`, {
                state: { sheetItem: card },
              })
            }
          />
        </>
      )}
    </div>
  );
}
