// The search results page: a tab per type, a chip per plugin that searches
// that type, and the results of the chosen pair.
import { useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useNavigate, useParams } from "react-router";
import { useTranslation } from "react-i18next";
import { LoadStatus, type MusicItem } from "@/shared/music/records";
import { pageService, usePageService } from "@/shared/services";
import { Chip, TabBar } from "@/shared/ui/controls";
import { PluginFeatureUnavailable } from "@/shared/ui/status-placeholders";
import { showContextMenu } from "@/shared/ui/overlays";
import { SongTable } from "@/shared/ui/song-table";
import { songStatusColumn } from "@/shared/ui/sheet-parts";
import { MediaGrid, type MediaCard } from "./media-grid";
import { SEARCH_TYPES, SearchResults, type SearchType } from "./search-results";

const enc = encodeURIComponent;

const results = new SearchResults(async (hash, query, page, type, signal) => {
  const client = pageService("plugin-client");
  if (!client) throw new Error("插件服务不可用");
  return (await client.callPluginMethod({ hash, method: "search", args: [query, page, type], signal })) as {
    isEnd?: boolean;
    data?: unknown[];
  };
});
let lastKeyword = "";
const subscribe = (listener: () => void) => results.subscribe(listener);
const snapshot = () => results.snapshot;

const TYPE_LABELS: Record<SearchType, string> = {
  music: "media.type_music",
  album: "media.type_album",
  artist: "media.type_artist",
  sheet: "media.type_sheet",
};

export function SearchPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const keyword = decodeURIComponent(useParams().query ?? "");
  const [type, setType] = useState<SearchType>("music");
  const [chosen, setChosen] = useState<Partial<Record<SearchType, string>>>({});
  useSyncExternalStore(subscribe, snapshot);

  const client = usePageService("plugin-client");
  const plugins = useMemo(() => client?.getSearchablePlugins(type) ?? [], [client, type]);
  const plugin = plugins.find((p) => p.hash === chosen[type]) ?? plugins[0];
  const hash = plugin?.hash;
  // A result of an older keyword is never shown: the new keyword's first
  // render already clears the list (its search starts in this commit).
  const found = hash ? results.get(type, hash) : undefined;
  const result = found?.query === keyword ? found : undefined;

  // A layout effect: the call leaves in the commit that shows the new
  // keyword, before that frame is painted and before the old rows' cleanup.
  useLayoutEffect(() => {
    if (keyword && keyword !== lastKeyword) {
      lastKeyword = keyword;
      results.clear();
      if (type !== "music") {
        setType("music");
        return;
      }
    }
    if (!hash || !keyword) return;
    if (results.has(type, hash, keyword)) return;
    void results.search(keyword, type, hash);
  }, [keyword, type, hash]);

  const status = result?.status ?? (hash && keyword.trim() ? LoadStatus.Pending : LoadStatus.Idle);
  const data = result?.data ?? [];
  const canLoadMore = !!result && !result.isEnd && status !== LoadStatus.Idle;
  const loadMore = () => hash && void results.loadMore(type, hash);
  const retry = () => hash && void results.search(keyword, type, hash);

  let body;
  if (!plugin) body = <PluginFeatureUnavailable featureName={t("common.search")} />;
  else if (type === "music")
    body = (
      <SongTable
        data={data as MusicItem[]}
        requestStatus={status}
        errorDescription={result?.errorMessage}
        onRetry={retry}
        enableLoadMore={canLoadMore}
        loadMoreStatus={status === LoadStatus.Done ? LoadStatus.Idle : status}
        onLoadMore={loadMore}
        onLoadMoreRetry={loadMore}
        enableSelection
        statusColumn={songStatusColumn}
        onRowContextMenu={(row, event) =>
          showContextMenu(
            "MusicItemMenu",
            { x: event.clientX, y: event.clientY },
            { musicItems: row.selectedItems.length ? row.selectedItems : [row.item] },
          )
        }
      />
    );
  else {
    const open = (card: MediaCard) => {
      const stateKey = type === "album" ? "albumItem" : type === "artist" ? "artistItem" : "sheetItem";
      const route = type === "album" ? "album" : type === "artist" ? "artist" : "musicsheet";
      navigate(`/${route}/${enc(card.platform)}/${enc(String(card.id))}`, { state: { [stateKey]: card } });
    };
    body = (
      <MediaGrid
        data={data as MediaCard[]}
        requestStatus={status}
        onRetry={retry}
        onItemClick={open}
        getSubtitle={type === "artist" ? (card) => (card.fans ? `${card.fans} fans` : "") : undefined}
        errorTitle={type === "artist" ? t("search.load_artist_error") : undefined}
        emptyTitle={t(
          type === "album" ? "search.empty_album" : type === "artist" ? "search.empty_artist" : "search.empty_sheet",
        )}
        enableLoadMore={canLoadMore}
        loadMoreStatus={status === LoadStatus.Done ? LoadStatus.Idle : status}
        onLoadMore={loadMore}
        onLoadMoreRetry={loadMore}
      />
    );
  }

  return (
    <div className="lib-page" data-page="search">
      <div className="search-page__head">
        <h1 className="search-page__title">{`「${keyword}」${t("search.result_title")}`}</h1>
        <TabBar
          activeKey={type}
          onChange={(key) => setType(key as SearchType)}
          items={SEARCH_TYPES.map((key) => ({ key, label: t(TYPE_LABELS[key]) }))}
        />
        {plugins.length > 0 ? (
          <div className="search-page__chips">
            {plugins.map((p) => (
              <Chip
                key={p.hash}
                label={p.platform}
                active={p.hash === hash}
                onClick={() => setChosen((c) => ({ ...c, [type]: p.hash }))}
              />
            ))}
          </div>
        ) : null}
      </div>
      {body}
    </div>
  );
}
