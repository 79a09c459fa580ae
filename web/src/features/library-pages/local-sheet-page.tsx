// The page of one local sheet (a created sheet or the favourites): header,
// toolbar with play-all, search and add-to-sheet, the song table with drag
// sorting while no search text is set.
import { useCallback, useDeferredValue, useEffect, useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { useParams } from "react-router";
import { useTranslation } from "react-i18next";
import { Heart, ListMusic, ListPlus } from "lucide-react";
import { useSetting } from "@/shared/config/config-client";
import { FAVORITE_SHEET_ID, LoadStatus, type MusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Button } from "@/shared/ui/controls";
import { StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { showModal } from "@/shared/ui/overlays";
import { MusicSheetHeader, SongToolbar } from "@/shared/ui/sheet-parts";
import { NO_ROWS, type RowSelection } from "@/shared/ui/row-selection";
import { NoSongsMatch, SongTable } from "@/shared/ui/song-table";
import { openSongMenu, playAll, playOne, songStatus } from "./page-parts";
import { filterSongs } from "@/shared/music/song-filter";
import { reorderAfterDrag } from "./song-lists";
import { sheetPages, type SheetPagesPort } from "./ports";

const NO_SONGS: MusicItem[] = [];

export function LocalSheetPage() {
  const port = usePageService("sheet-pages");
  const { t } = useTranslation();
  if (!port) return <StatusPlaceholder status={LoadStatus.Error} errorTitle={t("playlist.local_load_error")} />;
  return <LocalSheetView port={port} />;
}

function LocalSheetView({ port }: { port: SheetPagesPort }) {
  const { t } = useTranslation();
  const sheetId = decodeURIComponent(useParams().id ?? FAVORITE_SHEET_ID);
  const sheets = port.useSheetList();
  const openList = port.useCurrentMusicList();
  // The list the sheet client holds belongs to this page's sheet only once
  // this sheet has been opened: until then it may still be the previous
  // sheet's songs, which are neither shown nor worked through.
  const [openedId, setOpenedId] = useState<string | null>(null);
  const songs = openedId === sheetId ? openList : NO_SONGS;
  const [caseSensitive] = useSetting("playMusic.caseSensitiveInSearch");
  const [clickBehavior] = useSetting("playMusic.clickMusicList");
  const [search, setSearch] = useState("");
  const deferredSearch = useDeferredValue(search);
  const [status, setStatus] = useState<LoadStatus>(LoadStatus.Pending);
  const [selection, setSelection] = useState<RowSelection>(NO_ROWS);

  const open = useCallback(() => {
    setStatus(LoadStatus.Pending);
    sheetPages()
      // The first rows are committed at once, so they paint in the next frame,
      // before the whole list is built.
      .openSheet(sheetId, () => flushSync(() => setOpenedId(sheetId)))
      .then((detail) => {
        if (detail === null) return;
        setOpenedId(sheetId);
        setStatus(LoadStatus.Done);
      })
      .catch(() => setStatus(LoadStatus.Error));
  }, [sheetId]);

  useEffect(() => {
    setSearch("");
    open();
  }, [open]);
  useEffect(() => setSelection(NO_ROWS), [sheetId, deferredSearch]);

  const meta = sheets.find((sheet) => sheet.id === sheetId);
  const isFavorite = sheetId === FAVORITE_SHEET_ID;
  const filtered = useMemo(
    () => filterSongs(songs, deferredSearch, { caseSensitive: caseSensitive === true }),
    [songs, deferredSearch, caseSensitive],
  );
  const searching = deferredSearch.trim() !== "";

  if (status === LoadStatus.Error) {
    return <StatusPlaceholder status={LoadStatus.Error} errorTitle={t("playlist.local_load_error")} onRetry={open} />;
  }

  const onPlayAll = () => {
    if (filtered.length === 0) return;
    playAll(searching ? filtered : songs, searching ? {} : { fromSheetId: sheetId });
  };
  const onDoubleClick = ({ item }: { item: MusicItem }) => {
    if (clickBehavior === "replace")
      playAll(
        searching ? filtered : songs,
        searching ? { startItem: item } : { startItem: item, fromSheetId: sheetId },
      );
    else playOne(item);
  };
  const onDragSortEnd = (from: number[], to: number) =>
    port.updateMusicOrder(sheetId, reorderAfterDrag(songs, from, to));

  const empty = status === LoadStatus.Done && songs.length === 0;
  // Until the whole list is in, only its first rows show: nothing that works
  // on the whole list (reordering, adding it to a sheet) is offered.
  const whole = status === LoadStatus.Done;
  return (
    <div className="lib-page" data-page="local-sheet">
      <MusicSheetHeader
        hideSourceBadge
        placeholderIcon={isFavorite ? <Heart /> : <ListMusic />}
        musicSheet={{
          title: isFavorite ? t("media.default_favorite_sheet_name") : meta?.title,
          artwork: meta?.artwork || meta?.latestArtwork,
          description: meta?.description,
          worksNum: whole ? songs.length : (meta?.worksNum ?? songs.length),
        }}
      />
      <SongToolbar
        searchPlaceholder={t("playlist.sheet_search_placeholder")}
        searchValue={search}
        onSearchChange={setSearch}
        onPlayAll={onPlayAll}
        disabled={songs.length === 0}
      >
        <Button
          variant="secondary"
          icon={<ListPlus />}
          disabled={songs.length === 0 || !whole}
          onClick={() => showModal("AddMusicToSheetModal", { musicItems: filtered })}
        >
          {t("playlist.add_to_sheet_menu")}
        </Button>
      </SongToolbar>
      {empty ? (
        <StatusPlaceholder
          status={LoadStatus.Done}
          isEmpty
          emptyIcon={isFavorite ? <Heart /> : <ListMusic />}
          emptyTitle={t("playlist.empty_title")}
          emptyDescription={t("playlist.empty_desc")}
        />
      ) : searching && filtered.length === 0 ? (
        <NoSongsMatch />
      ) : (
        <SongTable
          data={filtered}
          requestStatus={status === LoadStatus.Pending && songs.length === 0 ? LoadStatus.Pending : LoadStatus.Idle}
          enableSelection
          selection={selection}
          onSelectionChange={setSelection}
          enableDragSort={!searching && whole}
          onDragSortEnd={onDragSortEnd}
          onRowDoubleClick={onDoubleClick}
          onRowContextMenu={openSongMenu(sheetId)}
          statusColumn={songStatus}
          enableLoadMore={status === LoadStatus.Done}
          loadMoreStatus={LoadStatus.Done}
        />
      )}
    </div>
  );
}
