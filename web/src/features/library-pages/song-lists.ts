// Pure list work of the library pages: text filters and the drag-sort order.
import type { MusicItem } from "@/shared/music/records";

type Song = Pick<MusicItem, "title" | "artist" | "album">;
type Field = "title" | "artist" | "album";

/**
 * The songs whose given fields contain the trimmed text. Case-insensitive
 * unless `caseSensitive`; an empty text keeps the list as it is.
 */
export function filterSongs<T extends Song>(list: readonly T[], text: string, options: { caseSensitive?: boolean; fields?: readonly Field[] } = {}): T[] {
  const fields = options.fields ?? (["title", "artist", "album"] as const);
  const trimmed = text.trim();
  if (!trimmed) return list as T[];
  const fold = options.caseSensitive ? (value: string) => value : (value: string) => value.toLowerCase();
  const needle = fold(trimmed);
  return list.filter((song) => fields.some((field) => fold(String(song[field] ?? "")).includes(needle)));
}

/**
 * The order after dragging the rows at `dragged` (ascending indices) onto the
 * row at `target`: before the target when every dragged row came from below
 * it (dragging upward), after it otherwise; when the target itself was
 * dragged, the rows land at min(target, remaining length).
 */
export function reorderAfterDrag<T>(list: readonly T[], dragged: readonly number[], target: number): T[] {
  const draggedSet = new Set(dragged);
  const moving = dragged.filter((index) => index >= 0 && index < list.length).map((index) => list[index]);
  const rest = list.filter((_, index) => !draggedSet.has(index));
  if (moving.length === 0 || target < 0 || target >= list.length) return list.slice();
  let at: number;
  if (draggedSet.has(target)) at = Math.min(target, rest.length);
  else {
    const targetItem = list[target];
    const position = rest.indexOf(targetItem);
    at = dragged.every((index) => index > target) ? position : position + 1;
  }
  rest.splice(at, 0, ...moving);
  return rest;
}
