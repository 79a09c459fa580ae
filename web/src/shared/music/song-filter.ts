// The text filter of every song list page.
import type { MusicItem } from "./records";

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
