// The song table's rows: the virtualised list, the fixed header, selection
// with Ctrl/Shift, Ctrl+A, drag sort and the active track. A script of its
// own, which `SongTable` loads (see song-table.tsx).
import {
  memo,
  useCallback,
  useDeferredValue,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { TableVirtuoso, type TableComponents } from "react-virtuoso";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  closestCenter,
  pointerWithin,
  type CollisionDetection,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
  type Modifier,
} from "@dnd-kit/core";
import { useAtomValue, atom, getDefaultStore } from "jotai";
import { useTranslation } from "react-i18next";
import { LoadStatus, musicItemKey } from "../music/records";
import { appConfig } from "../config/config-client";
import { usePageService } from "../services";
import { Badge } from "./controls";
import { cx } from "./cx";
import { ListFooter } from "./status-placeholders";
import { NO_ROWS, isSelected, selectAll, selectKeys, type RowSelection } from "./row-selection";
import type { SongItem, SongSourceNamesPort } from "./song-ports";
import {
  SHELL_CONTENT_SELECTOR,
  SONG_ROW_HEIGHT,
  clickSelection,
  draggedIndexes,
  formatDuration,
  rowKeysOf,
  type SelectionState,
  type SongColumn,
  type SongRowEvent,
  type SongTableProps,
} from "./song-table";

const OVERSCAN_PX = 320;

interface RowContext {
  keys: readonly string[];
  selected: RowSelection;
  activeKey: string | null;
  dragKeys: RowSelection | null;
  dropTarget: { index: number; below: boolean } | null;
  columns: SongColumn[];
  statusColumn?: (item: SongItem, index: number) => ReactNode;
  dragEnabled: boolean;
  rowHeight: number;
  /** Read once per table: a translation hook in each of a page's cells costs more than the cells. */
  texts: { unknownTitle: string; unknownArtist: string };
  onClick(index: number, event: ReactMouseEvent): void;
  onDoubleClick(index: number): void;
  onContextMenu(index: number, event: ReactMouseEvent): void;
}

const noActive = atom(null);
const verticalOnly: Modifier = ({ transform }) => ({ ...transform, x: 0 });
/** The row under the pointer; between rows or outside them, the nearest one. */
const rowUnderPointer: CollisionDetection = (args) => {
  const under = pointerWithin(args);
  return under.length > 0 ? under : closestCenter(args);
};

/** The platform by the name the window's sources give it; as stored without them. */
function PlatformBadge({ platform }: { platform: string }) {
  const names = usePageService("song-source-names");
  return <Badge>{names ? <PlatformName names={names} platform={platform} /> : platform}</Badge>;
}

function PlatformName({ names, platform }: { names: SongSourceNamesPort; platform: string }) {
  return <>{names.usePlatformName(platform)}</>;
}

function Cell({
  column,
  item,
  index,
  texts,
}: {
  column: SongColumn;
  item: SongItem;
  index: number;
  texts: RowContext["texts"];
}) {
  switch (column) {
    case "index":
      return <td className="song-table__cell song-table__cell--index">{index + 1}</td>;
    case "title":
      return (
        <td className="song-table__cell song-table__cell--title" title={String(item.title ?? "")}>
          {item.title || texts.unknownTitle}
        </td>
      );
    case "artist":
      return (
        <td className="song-table__cell song-table__cell--artist" title={String(item.artist ?? "")}>
          {item.artist || texts.unknownArtist}
        </td>
      );
    case "album":
      return <td className="song-table__cell song-table__cell--album">{item.album ?? ""}</td>;
    case "duration":
      return (
        <td className="song-table__cell song-table__cell--duration">
          {formatDuration(item.duration as number | undefined)}
        </td>
      );
    case "platform":
      return (
        <td className="song-table__cell song-table__cell--platform">
          <PlatformBadge platform={String(item.platform)} />
        </td>
      );
  }
}

/**
 * The row's own widgets (favourite, download) come in a render of their own
 * after the row: a page of new rows paints its titles first, and a row
 * scrolled into the overscan fills them before it is seen.
 */
function StatusCell({
  render,
  item,
  index,
}: {
  render: (item: SongItem, index: number) => ReactNode;
  item: SongItem;
  index: number;
}) {
  const ready = useDeferredValue(true, false);
  return <td className="song-table__cell song-table__cell--status">{ready ? render(item, index) : null}</td>;
}

interface SongRowProps {
  item: SongItem;
  index: number;
  rowKey: string;
  context: RowContext;
  selected: boolean;
  active: boolean;
  dimmed: boolean;
  dropAbove: boolean;
  dropBelow: boolean;
  style?: CSSProperties;
}

function SongRowView({
  item,
  index,
  rowKey,
  context,
  selected,
  active,
  dimmed,
  dropAbove,
  dropBelow,
  style,
  rowRef,
  dragListeners,
}: SongRowProps & { rowRef?: (node: HTMLTableRowElement | null) => void; dragListeners?: object }) {
  return (
    <tr
      ref={rowRef}
      data-index={index}
      data-row-key={rowKey}
      style={{ ...style, height: context.rowHeight }}
      className={cx(
        "song-table__row",
        selected && "is-selected",
        active && "is-active",
        dimmed && "is-dragging",
        dropAbove && "is-drop-above",
        dropBelow && "is-drop-below",
      )}
      aria-selected={selected}
      onClick={(event) => context.onClick(index, event)}
      onDoubleClick={() => context.onDoubleClick(index)}
      onContextMenu={(event) => context.onContextMenu(index, event)}
      {...(dragListeners ? { ...dragListeners, "aria-roledescription": "sortable" } : {})}
    >
      {context.statusColumn ? <StatusCell render={context.statusColumn} item={item} index={index} /> : null}
      {context.columns.map((column) => (
        <Cell key={column} column={column} item={item} index={index} texts={context.texts} />
      ))}
    </tr>
  );
}

// A table without drag sort keeps its rows out of the drag machinery: every
// draggable and droppable row registers with the drag context and renders
// again when it changes, which doubles the cost of a page of rows.
const SongRow = memo(SongRowView);

const SortableSongRow = memo(function SortableSongRow(props: SongRowProps) {
  const { rowKey, index } = props;
  const drag = useDraggable({ id: rowKey, data: { index } });
  const drop = useDroppable({ id: rowKey, data: { index } });
  const setRef = (node: HTMLTableRowElement | null) => {
    drag.setNodeRef(node);
    drop.setNodeRef(node);
  };
  return <SongRowView {...props} rowRef={setRef} dragListeners={drag.listeners ?? {}} />;
});

// Module-level so the list never sees new component types between renders.
const TABLE_COMPONENTS: TableComponents<SongItem, RowContext> = {
  Table: ({ style, ...rest }) => (
    <table {...rest} className="song-table__table" style={{ ...style, width: "100%", tableLayout: "fixed" }} />
  ),
  TableRow: ({ item, context: ctx, style, ...rest }) => {
    const index = Number((rest as Record<string, unknown>)["data-index"]);
    const key = ctx!.keys[index];
    const Row = ctx!.dragEnabled ? SortableSongRow : SongRow;
    return (
      <Row
        item={item}
        index={index}
        rowKey={key}
        context={ctx!}
        style={style}
        selected={isSelected(ctx!.selected, key, ctx!.keys)}
        active={ctx!.activeKey !== null && musicItemKey(item.platform, item.id) === ctx!.activeKey}
        dimmed={ctx!.dragKeys !== null && isSelected(ctx!.dragKeys, key, ctx!.keys)}
        dropAbove={ctx!.dropTarget?.index === index && !ctx!.dropTarget.below}
        dropBelow={ctx!.dropTarget?.index === index && ctx!.dropTarget.below}
      />
    );
  },
};

const ALL_COLUMNS: SongColumn[] = ["index", "title", "artist", "album", "duration", "platform"];

/** The table over rows: `SongTable` renders it once there is a row or nothing more is coming. */
export function SongRows(props: SongTableProps) {
  const {
    data,
    duplicateRows = false,
    rowHeight = SONG_ROW_HEIGHT,
    enableLoadMore = false,
    loadMoreStatus,
    onLoadMore,
    onLoadMoreRetry,
    enableSelection = false,
    selection,
    onSelectionChange,
    enableDragSort = false,
    onDragSortEnd,
    statusColumn,
    statusColumnHeader,
    statusColumnWidth = 72,
    showActiveIndicator = true,
    scrollParent,
    className,
  } = props;
  const { t } = useTranslation();
  const hideColumns: readonly string[] = props.hideColumns ?? appConfig().getSetting("normal.musicListHideColumns");
  const columns = useMemo(
    () => ALL_COLUMNS.filter((column) => column === "title" || !hideColumns.includes(column)),
    [hideColumns],
  );
  const keys = useMemo(() => rowKeysOf(data, duplicateRows), [data, duplicateRows]);

  const [ownSelection, setOwnSelection] = useState<SelectionState>({ selected: NO_ROWS, anchor: null });
  const anchorRef = useRef<number | null>(null);
  const selected = selection ?? ownSelection.selected;

  const playback = usePageService("song-playback");
  const current = useAtomValue(playback?.currentMusicAtom ?? noActive, { store: getDefaultStore() });
  const activeKey = showActiveIndicator && current ? musicItemKey(current.platform, current.id) : null;

  // Handlers read the latest props through one ref so the rows keep stable handlers.
  const latest = useRef({ props, keys, selected });
  latest.current = { props, keys, selected };

  const commitSelection = useCallback((next: SelectionState) => {
    anchorRef.current = next.anchor;
    if (latest.current.props.selection === undefined) setOwnSelection(next);
    latest.current.props.onSelectionChange?.(next.selected);
    latest.current.selected = next.selected;
  }, []);

  const rowEvent = useCallback((index: number, chosen: RowSelection): SongRowEvent => {
    const { props: p, keys: k } = latest.current;
    return { item: p.data[index], index, selectedItems: p.data.filter((_, i) => isSelected(chosen, k[i], k)) };
  }, []);

  const onClick = useCallback(
    (index: number, event: ReactMouseEvent) => {
      const { props: p, keys: k, selected: sel } = latest.current;
      const next = clickSelection(
        k,
        { selected: sel, anchor: anchorRef.current },
        index,
        { ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey },
        p.enableSelection ?? false,
      );
      commitSelection(next);
      p.onRowClick?.(rowEvent(index, next.selected), event);
    },
    [commitSelection, rowEvent],
  );

  const onDoubleClick = useCallback(
    (index: number) => {
      const { props: p } = latest.current;
      const row = rowEvent(index, latest.current.selected);
      if (p.onRowDoubleClick) {
        p.onRowDoubleClick(row);
        return;
      }
      const player = playback;
      if (!player) return;
      const behavior = p.doubleClickBehavior ?? appConfig().getSetting("playMusic.clickMusicList");
      if (behavior === "replace") player.playMusicWithReplaceQueue(p.data, row.item);
      else player.playMusic(row.item);
    },
    [rowEvent, playback],
  );

  const onContextMenu = useCallback(
    (index: number, event: ReactMouseEvent) => {
      const { props: p, keys: k, selected: sel } = latest.current;
      if (!p.onRowContextMenu) return;
      event.preventDefault();
      let chosen = sel;
      if (!isSelected(sel, k[index], k)) {
        const next = { selected: selectKeys([k[index]]), anchor: index };
        commitSelection(next);
        chosen = next.selected;
      }
      p.onRowContextMenu(rowEvent(index, chosen), event);
    },
    [commitSelection, rowEvent],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!enableSelection || !(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== "a") return;
    event.preventDefault();
    // One object for any number of rows: only the rows on screen render again.
    commitSelection({ selected: selectAll(keys), anchor: anchorRef.current });
  };

  // ---- drag sort
  // The drop row is the one under the pointer; the moved rows' own box (or the
  // count badge) would straddle two rows and pick either.
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const [dragKeys, setDragKeys] = useState<RowSelection | null>(null);
  const [dragCount, setDragCount] = useState(0);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dropTarget, setDropTarget] = useState<{ index: number; below: boolean } | null>(null);
  const onDragStart = (event: DragStartEvent) => {
    const index = event.active.data.current?.index as number;
    let sel = latest.current.selected;
    if (enableSelection && !isSelected(sel, keys[index], keys)) {
      const next = { selected: selectKeys([keys[index]]), anchor: index };
      commitSelection(next);
      sel = next.selected;
    }
    setDragFrom(index);
    const moved = isSelected(sel, keys[index], keys);
    setDragKeys(moved ? sel : selectKeys([keys[index]]));
    setDragCount(moved ? draggedIndexes(keys, sel, index).length : 1);
  };
  const onDragOver = (event: DragOverEvent) => {
    const over = event.over?.data.current?.index as number | undefined;
    if (over === undefined || dragFrom === null || over === dragFrom) setDropTarget(null);
    else setDropTarget({ index: over, below: dragFrom < over });
  };
  const endDrag = () => {
    setDragKeys(null);
    setDragFrom(null);
    setDropTarget(null);
  };
  const onDragEnd = (event: DragEndEvent) => {
    const from = event.active.data.current?.index as number;
    const to = event.over?.data.current?.index as number | undefined;
    endDrag();
    if (to === undefined || to === from) return;
    onDragSortEnd?.(draggedIndexes(keys, latest.current.selected, from), to);
  };

  // One object while nothing in it changes: the memoised rows then skip a
  // render of the table that changed none of them.
  const unknownTitle = t("media.unknown_title");
  const unknownArtist = t("media.unknown_artist");
  const texts = useMemo(() => ({ unknownTitle, unknownArtist }), [unknownTitle, unknownArtist]);
  const context = useMemo<RowContext>(
    () => ({
      keys,
      selected,
      activeKey,
      dragKeys,
      dropTarget,
      columns,
      statusColumn,
      dragEnabled: enableDragSort,
      rowHeight,
      texts,
      onClick,
      onDoubleClick,
      onContextMenu,
    }),
    [
      keys,
      selected,
      activeKey,
      dragKeys,
      dropTarget,
      columns,
      statusColumn,
      enableDragSort,
      rowHeight,
      texts,
      onClick,
      onDoubleClick,
      onContextMenu,
    ],
  );
  // The table mounts when its first rows are there (its placeholder comes
  // before it), so its list starts in the shell's scrolling box: a list
  // started over the window and moved there lays its rows out again a frame
  // later. Checked before the first paint: the table's first frame already
  // lays its rows out in the box that holds it.
  const [parent, setParent] = useState<HTMLElement | null>(
    () => scrollParent ?? document.querySelector<HTMLElement>(SHELL_CONTENT_SELECTOR),
  );
  const rootRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scrollParent) setParent(scrollParent);
    else
      setParent(
        rootRef.current?.closest<HTMLElement>(SHELL_CONTENT_SELECTOR) ??
          document.querySelector<HTMLElement>(SHELL_CONTENT_SELECTOR),
      );
  }, [scrollParent]);

  // The rows of the first screen are in the list's first commit: a page
  // paints its rows in its first frame, not after the list has measured its
  // viewport over several frames (the overscan follows after that frame).
  // The list reads this when it mounts, which is again each time rows follow
  // a placeholder (a new search's first page).
  const firstRows = Math.min(data.length, Math.ceil((parent?.clientHeight || window.innerHeight) / rowHeight));

  const header = () => (
    <tr className="song-table__head">
      {statusColumn ? <th style={{ width: statusColumnWidth }}>{statusColumnHeader}</th> : null}
      {columns.map((column) => (
        <th key={column} className={`song-table__th song-table__th--${column}`}>
          {column === "index" ? "#" : t(`media.${column}`)}
        </th>
      ))}
    </tr>
  );

  return (
    <div ref={rootRef} className={cx("song-table", className)} tabIndex={0} onKeyDown={onKeyDown}>
      <DndContext
        sensors={sensors}
        collisionDetection={rowUnderPointer}
        modifiers={[verticalOnly]}
        onDragStart={onDragStart}
        onDragOver={onDragOver}
        onDragEnd={onDragEnd}
        onDragCancel={endDrag}
      >
        <TableVirtuoso
          data={data}
          context={context}
          components={TABLE_COMPONENTS}
          fixedHeaderContent={header}
          fixedItemHeight={rowHeight}
          initialItemCount={firstRows}
          increaseViewportBy={OVERSCAN_PX}
          computeItemKey={(index) => keys[index]}
          customScrollParent={parent ?? undefined}
          useWindowScroll={!parent}
          endReached={() => {
            if (enableLoadMore && onLoadMore && loadMoreStatus !== LoadStatus.Pending) onLoadMore();
          }}
        />
        <DragOverlay dropAnimation={null}>
          {dragKeys && dragCount > 1 ? <div className="song-table__drag-badge is-drag-ghost">{dragCount}</div> : null}
        </DragOverlay>
      </DndContext>
      {enableLoadMore ? <ListFooter status={loadMoreStatus ?? LoadStatus.Done} onRetry={onLoadMoreRetry} /> : null}
    </div>
  );
}
