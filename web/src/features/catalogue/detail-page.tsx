// The song-list detail pages of the online catalogue: an online sheet, an
// album and a chart, each read page by page from the plugin of its platform.
import { useDeferredValue, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useLocation, useParams } from "react-router";
import { useTranslation } from "react-i18next";
import { Heart, ListPlus } from "lucide-react";
import { LoadStatus, type MusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Button } from "@/shared/ui/controls";
import { StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { showContextMenu, showModal } from "@/shared/ui/overlays";
import { MusicSheetHeader, SongToolbar, songStatusColumn } from "@/shared/ui/sheet-parts";
import { SongTable } from "@/shared/ui/song-table";
import { filterSongs } from "@/shared/music/song-filter";
import { PagedLoader } from "./paged-loader";
import "./ports";

type Kind = "sheet" | "album" | "toplist";

const KINDS: Record<Kind, { method: string; stateKey: string; answerKey: string; placeholder: string }> = {
  sheet: {
    method: "getMusicSheetInfo",
    stateKey: "sheetItem",
    answerKey: "sheetItem",
    placeholder: "playlist.sheet_search_placeholder",
  },
  album: {
    method: "getAlbumInfo",
    stateKey: "albumItem",
    answerKey: "albumItem",
    placeholder: "media.album_search_placeholder",
  },
  toplist: {
    method: "getTopListDetail",
    stateKey: "topListItem",
    answerKey: "topListItem",
    placeholder: "toplist.search_placeholder",
  },
};

function useLoader(loader: PagedLoader<MusicItem>) {
  return useSyncExternalStore(
    (listener) => loader.subscribe(listener),
    () => loader.snapshot,
  );
}

export function DetailPage({ kind }: { kind: Kind }) {
  const { t } = useTranslation();
  const spec = KINDS[kind];
  const params = useParams();
  const location = useLocation();
  const platform = decodeURIComponent(params.platform ?? "");
  const fromState = ((location.state as Record<string, unknown> | null)?.[spec.stateKey] ?? null) as Record<
    string,
    unknown
  > | null;
  const id = kind === "toplist" ? String(fromState?.id ?? "") : decodeURIComponent(params.id ?? "");
  const [loader] = useState(() => new PagedLoader<MusicItem>(async () => ({ items: [] })));
  const state = useLoader(loader);
  const [searchInput, setSearchInput] = useState("");
  const search = useDeferredValue(searchInput);
  const missing = kind === "toplist" && !fromState;
  const client = usePageService("plugin-client");
  const player = usePageService("player");

  useEffect(() => {
    if (missing) return;
    const item = { ...(fromState ?? {}), platform, id };
    void loader.open(`${platform}\0${id}`, item, async (page, signal) => {
      if (!client) throw new Error("插件服务不可用");
      const answer = (await client.callPluginMethod({
        platform,
        method: spec.method,
        args: [item, page],
        signal,
      })) as Record<string, unknown> | null;
      return {
        items: (answer?.musicList as MusicItem[]) ?? [],
        isEnd: answer?.isEnd as boolean | undefined,
        header: answer?.[spec.answerKey] as Record<string, unknown> | undefined,
      };
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [platform, id, missing]);

  const filtered = useMemo(() => filterSongs(state.items, search), [state.items, search]);

  if (missing)
    return (
      <StatusPlaceholder
        status={LoadStatus.Error}
        errorTitle={t("toplist.missing_info")}
        errorDescription={t("toplist.missing_info_desc")}
      />
    );
  const header = state.header as {
    title?: string;
    artwork?: string;
    description?: string;
    artist?: string;
    worksNum?: number;
  };
  const songsStatus = state.items.length > 0 ? LoadStatus.Done : state.status;
  // Without a total from the service the loaded songs are the count only once
  // the list is complete: the first page of a longer sheet is not its size.
  return (
    <div className="lib-page" data-page={kind}>
      <MusicSheetHeader
        musicSheet={{
          ...header,
          platform,
          worksNum: header.worksNum ?? (state.isEnd ? state.items.length : undefined),
        }}
      />
      <SongToolbar
        searchPlaceholder={t(spec.placeholder)}
        searchValue={searchInput}
        onSearchChange={setSearchInput}
        onPlayAll={() => filtered.length && void player?.playMusicWithReplaceQueue(filtered)}
        disabled={state.items.length === 0}
      >
        <Button
          variant="secondary"
          icon={<ListPlus />}
          disabled={state.items.length === 0}
          onClick={() => showModal("AddMusicToSheetModal", { musicItems: state.items, suggestedName: header.title })}
        >
          {t("playlist.add_to_sheet_menu")}
        </Button>
        {kind === "sheet" ? (
          <StarButton platform={platform} id={id} title={header.title} artwork={header.artwork} />
        ) : null}
      </SongToolbar>
      <SongTable
        data={filtered}
        requestStatus={songsStatus}
        onRetry={() => void loader.retry()}
        enableLoadMore={!state.isEnd && state.items.length > 0}
        loadMoreStatus={
          state.items.length > 0
            ? state.isEnd
              ? LoadStatus.Done
              : state.status === LoadStatus.Done
                ? LoadStatus.Idle
                : state.status
            : LoadStatus.Idle
        }
        onLoadMore={() => void loader.loadMore()}
        onLoadMoreRetry={() => void loader.retry()}
        enableSelection={kind !== "album"}
        statusColumn={songStatusColumn}
        onRowContextMenu={(row, event) =>
          showContextMenu(
            "MusicItemMenu",
            { x: event.clientX, y: event.clientY },
            { musicItems: row.selectedItems.length ? row.selectedItems : [row.item] },
          )
        }
      />
    </div>
  );
}

function StarButton({
  platform,
  id,
  title,
  artwork,
}: {
  platform: string;
  id: string;
  title?: string;
  artwork?: string;
}) {
  const { t } = useTranslation();
  const stars = usePageService("sheet-stars");
  const isStarred = stars?.useIsSheetStarred({ platform, id }) ?? false;
  if (!stars) return null;
  return (
    <Button
      variant="secondary"
      icon={
        <Heart
          fill={isStarred ? "var(--color-favorite)" : "none"}
          color={isStarred ? "var(--color-favorite)" : undefined}
        />
      }
      onClick={() =>
        void (isStarred
          ? stars.unstarMusicSheet({ platform, id })
          : stars.starMusicSheet({ platform, id, title, artwork }))
      }
    >
      {t(isStarred ? "playlist.unstar" : "playlist.star")}
    </Button>
  );
}
