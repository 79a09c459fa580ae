// The local music page: header with the scan button, tabs of songs, artists,
// albums and folders over the library, each filtered by the search field.
import { useDeferredValue, useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronRight, Folder, FolderSearch, Loader2, Search } from "lucide-react";
import { LoadStatus, type MusicItem } from "@/shared/music/records";
import { Button, Input, TabBar } from "@/shared/ui/controls";
import { StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { showModal } from "@/shared/ui/overlays";
import { NO_ROWS, type RowSelection } from "@/shared/ui/row-selection";
import { NoSongsMatch, SongTable } from "@/shared/ui/song-table";
import { cx } from "@/shared/ui/cx";
import {
  albumGroups,
  albumSongs,
  artistGroups,
  folderGroups,
  folderName,
  folderSongs,
  visibleItems,
} from "./local-music-groups";
import { useLocalMusicState } from "./local-music-state";
import { openSongMenu, songStatus } from "./page-parts";
import { filterSongs } from "@/shared/music/song-filter";

type Tab = "songs" | "artists" | "albums" | "folders";

function Songs({ data, hide, resetKey }: { data: MusicItem[]; hide: string[]; resetKey: string }) {
  const [selection, setSelection] = useState<RowSelection>(NO_ROWS);
  useEffect(() => setSelection(NO_ROWS), [resetKey]);
  return (
    <SongTable
      data={data}
      hideColumns={hide}
      enableSelection
      selection={selection}
      onSelectionChange={setSelection}
      statusColumn={songStatus}
      onRowContextMenu={openSongMenu()}
    />
  );
}

/** Keeps the chosen group while it is listed, else the first one. */
function useSelectedGroup<T>(groups: T[], idOf: (group: T) => string): [T | undefined, (id: string) => void] {
  const [chosen, setChosen] = useState<string | null>(null);
  const selected = groups.find((group) => idOf(group) === chosen) ?? groups[0];
  return [selected, setChosen];
}

function MasterDetail({ list, detail }: { list: ReactNode; detail: ReactNode }) {
  return (
    <div className="lib-master">
      <div className="lib-master__list lib-row-list">{list}</div>
      <div className="lib-master__detail">{detail}</div>
    </div>
  );
}

function ArtistsTab({ items, search }: { items: MusicItem[]; search: string }) {
  const { t } = useTranslation();
  const groups = useMemo(
    () => artistGroups(items).filter((group) => group.artist.toLowerCase().includes(search.trim().toLowerCase())),
    [items, search],
  );
  const [selected, select] = useSelectedGroup(groups, (group) => group.artist);
  const songs = useMemo(
    () =>
      selected
        ? filterSongs(
            items.filter((item) => String(item.artist ?? "") === selected.artist),
            search,
            { fields: ["title", "album"] },
          )
        : [],
    [items, selected, search],
  );
  return (
    <MasterDetail
      list={groups.map((group) => (
        <button
          key={group.artist}
          type="button"
          className={cx("lib-row", group === selected && "is-active")}
          onClick={() => select(group.artist)}
        >
          <span className="lib-row__main">
            <span className="lib-row__title">{group.artist || t("media.unknown_artist")}</span>
          </span>
          <span className="lib-row__count">{t("local_music.song_count", { count: group.count })}</span>
        </button>
      ))}
      detail={
        selected ? (
          <Songs data={songs} hide={["platform", "artist"]} resetKey={`${selected.artist}\0${search}`} />
        ) : (
          <p className="lib-hint">{t("local_music.no_artist_selected")}</p>
        )
      }
    />
  );
}

function AlbumsTab({ items, search }: { items: MusicItem[]; search: string }) {
  const { t } = useTranslation();
  const needle = search.trim().toLowerCase();
  const groups = useMemo(
    () =>
      albumGroups(items).filter(
        (group) => group.album.toLowerCase().includes(needle) || group.artist.toLowerCase().includes(needle),
      ),
    [items, needle],
  );
  const idOf = (group: { album: string; artist: string }) => `${group.album}\0${group.artist}`;
  const [selected, select] = useSelectedGroup(groups, idOf);
  const songs = useMemo(
    () =>
      selected ? filterSongs(albumSongs(items, selected.album, selected.artist), search, { fields: ["title"] }) : [],
    [items, selected, search],
  );
  return (
    <MasterDetail
      list={groups.map((group) => (
        <button
          key={idOf(group)}
          type="button"
          className={cx("lib-row", group === selected && "is-active")}
          onClick={() => select(idOf(group))}
        >
          <span className="lib-row__main">
            <span className="lib-row__title">{group.album || t("media.unknown_album")}</span>
            <span className="lib-row__sub">
              {(group.artist || t("media.unknown_artist")) +
                " · " +
                t("local_music.song_count", { count: group.count })}
            </span>
          </span>
        </button>
      ))}
      detail={
        selected ? (
          <Songs data={songs} hide={["platform", "album"]} resetKey={`${idOf(selected)}\0${search}`} />
        ) : (
          <p className="lib-hint">{t("local_music.no_album_selected")}</p>
        )
      }
    />
  );
}

function FoldersTab({ items, search }: { items: MusicItem[]; search: string }) {
  const { t } = useTranslation();
  const needle = search.trim().toLowerCase();
  const groups = useMemo(
    () => folderGroups(items).filter((group) => group.folder.toLowerCase().includes(needle)),
    [items, needle],
  );
  const [open, setOpen] = useState<string | null>(null);
  return (
    <div className="lib-row-list">
      {groups.map((group) => {
        const isOpen = open === group.folder;
        return (
          <div key={group.folder}>
            <button
              type="button"
              className={cx("lib-row", isOpen && "is-active")}
              onClick={() => setOpen(isOpen ? null : group.folder)}
            >
              {isOpen ? <ChevronDown /> : <ChevronRight />}
              <Folder />
              <span className="lib-row__main">
                <span className="lib-row__title">{folderName(group.folder)}</span>
                <span className="lib-row__sub">{group.folder}</span>
              </span>
              <span className="lib-row__count">{t("local_music.song_count", { count: group.count })}</span>
            </button>
            {isOpen ? (
              <div className="lib-folder-body">
                <Songs
                  data={filterSongs(folderSongs(items, group.folder), search)}
                  hide={["platform"]}
                  resetKey={search}
                />
              </div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

export function LocalMusicPage() {
  const { t } = useTranslation();
  const { items, loading, scan, minDuration } = useLocalMusicState();
  const [tab, setTab] = useState<Tab>("songs");
  const [searchInput, setSearchInput] = useState("");
  const search = useDeferredValue(searchInput);
  const visible = useMemo(() => visibleItems(items, minDuration), [items, minDuration]);
  const artistCount = useMemo(() => artistGroups(visible).length, [visible]);
  const albumCount = useMemo(() => albumGroups(visible).length, [visible]);
  const songs = useMemo(() => filterSongs(visible, search), [visible, search]);
  const withCount = (label: string, count: number) => (count > 0 ? `${label} (${count})` : label);
  const empty = !loading && visible.length === 0;

  let body: ReactNode;
  // A first scan fills an empty library: it runs, rather than asking for one.
  if (empty && scan) body = <StatusPlaceholder status={LoadStatus.Pending} />;
  else if (empty)
    body = (
      <StatusPlaceholder
        status={LoadStatus.Done}
        isEmpty
        emptyTitle={t("local_music.empty_title")}
        emptyDescription={t("local_music.empty_desc")}
      />
    );
  else if (tab === "songs")
    body =
      songs.length === 0 && search.trim() !== "" ? (
        <NoSongsMatch />
      ) : (
        <Songs data={songs} hide={["platform"]} resetKey={search} />
      );
  else if (tab === "artists") body = <ArtistsTab items={visible} search={search} />;
  else if (tab === "albums") body = <AlbumsTab items={visible} search={search} />;
  else body = <FoldersTab items={visible} search={search} />;

  return (
    <div className="lib-page" data-page="local-music">
      <div className="lib-page__head">
        <h1 className="lib-page__title">{t("local_music.title")}</h1>
        {scan ? <Loader2 className="spin" aria-label="scanning" /> : null}
        {scan && scan.phase === "parsing" && scan.total > 0 ? (
          <span className="lib-page__count" data-testid="scan-progress">
            {scan.scanned} / {scan.total}
          </span>
        ) : null}
        <Button
          className="lib-page__head-end"
          variant="secondary"
          icon={<FolderSearch />}
          onClick={() => showModal("ScanFolderModal")}
        >
          {t("local_music.scan_folder")}
        </Button>
      </div>
      <div className="lib-tabs-row">
        <TabBar
          activeKey={tab}
          onChange={(key) => setTab(key as Tab)}
          items={[
            { key: "songs", label: withCount(t("local_music.tab_songs"), visible.length) },
            { key: "artists", label: withCount(t("local_music.tab_artists"), artistCount) },
            { key: "albums", label: withCount(t("local_music.tab_albums"), albumCount) },
            { key: "folders", label: t("local_music.tab_folders") },
          ]}
        />
        <Input
          prefix={<Search />}
          allowClear
          placeholder={t("local_music.search_placeholder")}
          value={searchInput}
          onChange={(event) => setSearchInput(event.target.value)}
        />
      </div>
      {body}
    </div>
  );
}
