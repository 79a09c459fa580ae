// The song list of every song page: its placeholder while there is nothing
// to list, then the virtualised table (song-rows.tsx: fixed-height rows, a
// fixed header, selection with Ctrl/Shift, Ctrl+A, drag sort and the active
// track). The table's script, with the list and drag libraries, comes on its
// own: the main window fetches it once its shell has painted, any window when
// its first song page mounts; rows that come before it show in the commit it
// comes in.
import type { MouseEvent as ReactMouseEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { SearchX } from "lucide-react";
import { LoadStatus, musicItemKey } from "../music/records";
import { memoByIdentity } from "../memo";
import { StatusPlaceholder } from "./status-placeholders";
import { addKeys, isSelected, selectKeys, toggleKey, type RowSelection } from "./row-selection";
import { componentFromScript } from "./script-component";
import type { SongItem } from "./song-ports";
import "./song-table.css";

export const SHELL_CONTENT_SELECTOR = ".l-app-shell__content";
export const SONG_ROW_HEIGHT = 48;

/** "--:--" for nothing; h:mm:ss from an hour on; else m:ss. */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return "--:--";
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/**
 * A row's identity: platform and id together (items of two platforms may share
 * an id), plus the position where a list may hold one song twice.
 */
export function songRowKey(
  item: { platform: string; id: string | number },
  index: number,
  duplicates: boolean,
): string {
  const key = musicItemKey(item.platform, item.id);
  return duplicates ? `${key}\u0000${index}` : key;
}

// The row keys of a list without duplicate rows, kept per list (lists are
// replaced, never changed in place): a page opened again over the same
// 50,000 songs computes none of them.
const uniqueRowKeys = memoByIdentity((data: ReadonlyArray<{ platform: string; id: string | number }>) =>
  data.map((item, index) => songRowKey(item, index, false)),
);

export function rowKeysOf(
  data: ReadonlyArray<{ platform: string; id: string | number }>,
  duplicates: boolean,
): string[] {
  return duplicates ? data.map((item, index) => songRowKey(item, index, true)) : uniqueRowKeys(data);
}

export interface SelectionState {
  selected: RowSelection;
  anchor: number | null;
}

/** The selection after a click on row `index` with the given modifier keys. */
export function clickSelection(
  keys: readonly string[],
  state: SelectionState,
  index: number,
  mods: { ctrl: boolean; shift: boolean },
  enabled: boolean,
): SelectionState {
  const key = keys[index];
  if (!enabled) return { selected: selectKeys([key]), anchor: index };
  if (mods.shift && state.anchor !== null && state.anchor < keys.length) {
    const [from, to] = state.anchor <= index ? [state.anchor, index] : [index, state.anchor];
    const range = keys.slice(from, to + 1);
    return { selected: mods.ctrl ? addKeys(state.selected, range, keys) : selectKeys(range), anchor: state.anchor };
  }
  if (mods.ctrl) return { selected: toggleKey(state.selected, key, keys), anchor: index };
  return { selected: selectKeys([key]), anchor: index };
}

/** The moved rows of a drag: the selection when the dragged row is in it, in ascending order. */
export function draggedIndexes(keys: readonly string[], selected: RowSelection, dragged: number): number[] {
  if (!isSelected(selected, keys[dragged], keys)) return [dragged];
  const out: number[] = [];
  keys.forEach((key, index) => {
    if (isSelected(selected, key, keys)) out.push(index);
  });
  return out;
}

export interface SongRowEvent {
  item: SongItem;
  index: number;
  selectedItems: SongItem[];
}

export type SongColumn = "index" | "title" | "artist" | "album" | "duration" | "platform";

export interface SongTableProps {
  data: SongItem[];
  /** Rows may repeat one song (the queue): keys then carry the position. */
  duplicateRows?: boolean;
  rowHeight?: number;
  requestStatus?: LoadStatus;
  errorDescription?: string;
  onRetry?: () => void;
  enableLoadMore?: boolean;
  loadMoreStatus?: LoadStatus;
  onLoadMore?: () => void;
  onLoadMoreRetry?: () => void;
  enableSelection?: boolean;
  /** The selected rows (by `songRowKey`), for a controlled table. */
  selection?: RowSelection;
  onSelectionChange?: (selection: RowSelection) => void;
  enableDragSort?: boolean;
  onDragSortEnd?: (from: number[], to: number) => void;
  doubleClickBehavior?: string;
  onRowClick?: (row: SongRowEvent, event: ReactMouseEvent) => void;
  onRowDoubleClick?: (row: SongRowEvent) => void;
  onRowContextMenu?: (row: SongRowEvent, event: ReactMouseEvent) => void;
  statusColumn?: (item: SongItem, index: number) => ReactNode;
  statusColumnHeader?: ReactNode;
  statusColumnWidth?: number;
  showActiveIndicator?: boolean;
  hideColumns?: readonly string[];
  scrollParent?: HTMLElement | null;
  className?: string;
}

/** In place of a song list that a search emptied: no match, rather than a finished list. */
export function NoSongsMatch() {
  const { t } = useTranslation();
  return (
    <StatusPlaceholder
      status={LoadStatus.Done}
      isEmpty
      emptyIcon={<SearchX aria-hidden />}
      emptyTitle={t("media.no_songs")}
    />
  );
}

const rows = componentFromScript(async () => (await import("./song-rows")).SongRows);

/** Fetches the table's script ahead of the first song page. */
export const preloadSongTable = (): Promise<unknown> => rows.fetch();

export function SongTable(props: SongTableProps) {
  const { data, requestStatus = LoadStatus.Idle, errorDescription, onRetry } = props;
  const { t } = useTranslation();
  const Rows = rows.useLoaded();
  if (data.length === 0 && requestStatus !== LoadStatus.Idle) {
    return (
      <StatusPlaceholder
        status={requestStatus === LoadStatus.Done ? LoadStatus.Done : requestStatus}
        isEmpty
        emptyTitle={t("media.no_songs")}
        errorDescription={errorDescription}
        onRetry={onRetry}
      />
    );
  }
  // Rows before the table's script (it is fetched after a window's first
  // frame, so at most a moment): nothing, rather than a flash of the loading state.
  if (!Rows) return null;
  return <Rows {...props} />;
}
