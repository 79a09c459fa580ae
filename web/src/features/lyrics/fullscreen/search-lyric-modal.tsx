// Searches the lyric-capable source plugins and links a chosen result's
// lyric to the current track.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { LoadStatus, type MusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Input, TabBar } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import { StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { Artwork } from "@/shared/ui/media";
import { showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    SearchLyricModal: ModalPropsOf<typeof SearchLyricModal>;
  }
}

type TabState = { status: LoadStatus; results: MusicItem[] };

/** The query a search starts from: title, then a space and the artist. */
export function initialLyricQuery(item: Pick<MusicItem, "title" | "artist"> | null | undefined): string {
  if (!item) return "";
  return item.artist ? `${item.title} ${item.artist}` : (item.title ?? "");
}

/** What the link stores: the lyric text (or the translation alone as the lyric). */
export function associatedLyricOf(result: MusicItem, answer: { rawLrc?: unknown; translation?: unknown } | null) {
  const raw = typeof answer?.rawLrc === "string" && answer.rawLrc ? answer.rawLrc : undefined;
  const translation = typeof answer?.translation === "string" && answer.translation ? answer.translation : undefined;
  if (!raw && !translation) return null;
  return raw ? { musicItem: result, rawLrc: raw, translation } : { musicItem: result, rawLrc: translation as string };
}

export function SearchLyricModal({ close, musicItem }: RegisteredModalProps<{ musicItem?: MusicItem | null }>) {
  const { t } = useTranslation();
  const client = usePageService("plugin-client");
  const mediaMeta = usePageService("media-meta");
  const player = usePageService("player");
  const plugins = client?.getSearchablePlugins("lyric") ?? [];
  const [active, setActive] = useState(plugins[0]?.hash ?? "");
  const [query, setQuery] = useState(() => initialLyricQuery(musicItem));
  const [tabs, setTabs] = useState<Record<string, TabState>>({});
  const [linking, setLinking] = useState(false);
  const searchNo = useRef(0);

  const search = (text: string) => {
    const q = text.trim();
    if (!q || !client || plugins.length === 0) return;
    const no = ++searchNo.current;
    setTabs(Object.fromEntries(plugins.map((p) => [p.hash, { status: LoadStatus.Pending, results: [] }])));
    for (const plugin of plugins) {
      client
        .callPluginMethod({ hash: plugin.hash, method: "search", args: [q, 1, "lyric"] })
        .then((answer) => {
          if (no !== searchNo.current) return;
          const data = (answer as { data?: unknown } | null)?.data;
          setTabs((prev) => ({
            ...prev,
            [plugin.hash]: { status: LoadStatus.Done, results: Array.isArray(data) ? (data as MusicItem[]) : [] },
          }));
        })
        .catch(() => {
          if (no !== searchNo.current) return;
          setTabs((prev) => ({ ...prev, [plugin.hash]: { status: LoadStatus.Error, results: [] } }));
        });
    }
  };

  useEffect(() => {
    if (query.trim()) search(query);
    // One search when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const link = async (result: MusicItem) => {
    if (linking || !musicItem || !client) return;
    setLinking(true);
    try {
      const plugin = plugins.find((p) => p.hash === active);
      const answer = (await client.callPluginMethod({ hash: plugin?.hash, method: "getLyric", args: [result] })) as {
        rawLrc?: unknown;
        translation?: unknown;
      } | null;
      const associated = associatedLyricOf(result, answer);
      if (!associated) {
        showToast(t("lyric.no_content"), { type: "warn" });
        return;
      }
      await mediaMeta?.setMeta(musicItem.platform, musicItem.id, { associatedLyric: associated });
      player?.refreshLyric();
      showToast(t("lyric.link_success"));
      close();
    } catch {
      showToast(t("lyric.link_failed"), { type: "warn" });
    } finally {
      setLinking(false);
    }
  };

  const tab = tabs[active];
  return (
    <Modal open onClose={close} size="lg" title={t("lyric.search")}>
      <Input
        value={query}
        allowClear
        placeholder={t("lyric.search_placeholder")}
        onChange={(e) => setQuery(e.target.value)}
        onClear={() => setQuery("")}
        onKeyDown={(e) => e.key === "Enter" && search(query)}
      />
      {plugins.length === 0 ? (
        <div className="search-lyric__results">
          <StatusPlaceholder status={LoadStatus.Done} isEmpty emptyTitle={t("lyric.no_lyric_plugin")} />
        </div>
      ) : (
        <>
          <TabBar
            items={plugins.map((p) => ({ key: p.hash, label: p.platform }))}
            activeKey={active}
            onChange={setActive}
          />
          <div className="search-lyric__results" style={{ height: 380, overflow: "auto" }}>
            {!tab || tab.status !== LoadStatus.Done || tab.results.length === 0 ? (
              <StatusPlaceholder
                status={!tab ? LoadStatus.Idle : tab.status}
                isEmpty={tab?.status === LoadStatus.Done}
                emptyTitle={t("lyric.no_result")}
                errorTitle={t("lyric.search_failed")}
                onRetry={() => search(query)}
              />
            ) : (
              tab.results.map((result) => (
                <button
                  key={`${result.platform}\0${result.id}`}
                  type="button"
                  className="search-lyric__row"
                  disabled={linking}
                  onClick={() => void link(result)}
                >
                  <Artwork src={result.artwork} size="sm" />
                  <span className="search-lyric__title">{result.title}</span>
                  <span className="search-lyric__artist">{result.artist}</span>
                </button>
              ))
            )}
          </div>
        </>
      )}
    </Modal>
  );
}
