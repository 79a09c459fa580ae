// The sidebar's sheet lists: one entry per item, rendered near the visible
// part of the sidebar's scroll box (a library of thousands of sheets renders
// the entries near the visible part only). Loaded after the shell's first
// frame (sidebar.tsx).
import type { ReactNode } from "react";
import { Virtuoso } from "react-virtuoso";

/** The height of `.l-sidebar__item` (shell.css). */
const ITEM_HEIGHT = 38;
/** Entries rendered beyond each edge of the visible part, in pixels. */
const OVERSCAN_PX = 10 * ITEM_HEIGHT;

/**
 * One entry per item, rendered near the visible part of `scroller`. The first
 * screen's entries are in the list's first commit, so a short list paints with
 * the column as a plain one would. An empty list renders nothing: the shell's
 * first frame, drawn before the sheets are in, needs neither the list's set-up
 * nor the layout its first measure forces.
 */
export function SidebarEntries<T>({
  items,
  scroller,
  itemKey,
  entry,
}: {
  items: readonly T[];
  scroller: HTMLElement;
  itemKey: (item: T) => string;
  entry: (item: T) => ReactNode;
}) {
  if (items.length === 0) return null;
  return (
    <Virtuoso
      data={items}
      customScrollParent={scroller}
      fixedItemHeight={ITEM_HEIGHT}
      initialItemCount={Math.min(items.length, Math.ceil((scroller.clientHeight || window.innerHeight) / ITEM_HEIGHT))}
      increaseViewportBy={OVERSCAN_PX}
      computeItemKey={(_, item) => itemKey(item)}
      itemContent={(_, item) => entry(item)}
    />
  );
}
