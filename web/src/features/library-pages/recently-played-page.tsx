// The recently played page: the list newest first, a filter, play-all and
// clearing after a confirmation.
import { useDeferredValue, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { History, Trash2 } from "lucide-react";
import { LoadStatus } from "@/shared/music/records";
import { Button } from "@/shared/ui/controls";
import { StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { showModal } from "@/shared/ui/overlays";
import { SongToolbar } from "@/shared/ui/sheet-parts";
import { RECENTLY_PLAYED_SHEET_ID } from "@/shared/ui/song-menus";
import { NO_ROWS, type RowSelection } from "@/shared/ui/row-selection";
import { NoSongsMatch, SongTable } from "@/shared/ui/song-table";
import { openSongMenu, playAll, songStatus } from "./page-parts";
import { useRecentlyPlayed } from "./recently-played";
import { useRequiredPageService } from "@/shared/services";
import { filterSongs } from "@/shared/music/song-filter";

export function RecentlyPlayedPage() {
  const { t } = useTranslation();
  const list = useRecentlyPlayed();
  const recentlyPlayed = useRequiredPageService("recently-played");
  const [searchInput, setSearchInput] = useState("");
  const search = useDeferredValue(searchInput);
  const filtered = useMemo(() => filterSongs(list, search), [list, search]);
  const [selection, setSelection] = useState<RowSelection>(NO_ROWS);
  useEffect(() => setSelection(NO_ROWS), [search]);

  const confirmClear = () =>
    showModal("ConfirmModal", {
      title: t("history.clear_confirm_title"),
      message: t("history.clear_confirm_desc", { count: list.length }),
      confirmText: t("history.clear_confirm_btn"),
      confirmDanger: true,
      onConfirm: () => void recentlyPlayed.clear(),
    });

  return (
    <div className="lib-page" data-page="recently-played">
      <div className="lib-page__head">
        <h1 className="lib-page__title">{t("history.title")}</h1>
        {list.length > 0 ? (
          <span className="lib-page__count">{t("history.total_count", { count: list.length })}</span>
        ) : null}
      </div>
      {list.length === 0 ? (
        <StatusPlaceholder
          status={LoadStatus.Done}
          isEmpty
          emptyIcon={<History />}
          emptyTitle={t("history.empty_title")}
          emptyDescription={t("history.empty_desc")}
        />
      ) : (
        <>
          <SongToolbar
            searchPlaceholder={t("history.search_placeholder")}
            searchValue={searchInput}
            onSearchChange={setSearchInput}
            onPlayAll={() => playAll(filtered)}
          >
            <Button variant="secondary" icon={<Trash2 />} onClick={confirmClear}>
              {t("history.clear")}
            </Button>
          </SongToolbar>
          {filtered.length === 0 ? (
            <NoSongsMatch />
          ) : (
            <SongTable
              data={filtered}
              enableSelection
              selection={selection}
              onSelectionChange={setSelection}
              statusColumn={songStatus}
              onRowContextMenu={openSongMenu(RECENTLY_PLAYED_SHEET_ID)}
            />
          )}
        </>
      )}
    </div>
  );
}
