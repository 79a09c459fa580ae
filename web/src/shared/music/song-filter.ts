// The text filter of every song list page.
import type { MusicItem } from "./records";

type Song = Pick<MusicItem, "title" | "artist" | "album">;
type Field = "title" | "artist" | "album";

// Per song record and per way of folding, its searched fields folded and
// joined by NUL, which no typed text holds. Song records are replaced, never
// changed in place, and outlive the lists that hold them (a reordered or
// shortened sheet keeps its records): a keystroke in a list of 100,000 songs
// then costs one `includes` per song, not three case foldings.
const folded = new Map<string, WeakMap<object, string>>();

/** The folded texts of one way of folding, by song record. */
function foldedTexts(fields: readonly Field[], caseSensitive: boolean): WeakMap<object, string> {
  const key = (caseSensitive ? "=" : "~") + fields.join(",");
  let bySong = folded.get(key);
  if (!bySong) folded.set(key, (bySong = new WeakMap()));
  return bySong;
}

/**
 * The songs whose given fields contain the trimmed text. Case-insensitive
 * unless `caseSensitive`; an empty text keeps the list as it is.
 */
export function filterSongs<T extends Song>(list: readonly T[], text: string, options: { caseSensitive?: boolean; fields?: readonly Field[] } = {}): T[] {
  const fields = options.fields ?? (["title", "artist", "album"] as const);
  const trimmed = text.trim();
  if (!trimmed) return list as T[];
  const caseSensitive = options.caseSensitive === true;
  const needle = caseSensitive ? trimmed : trimmed.toLowerCase();
  if (needle.includes("\u0000")) {
    const fold = (value: string) => (caseSensitive ? value : value.toLowerCase());
    return list.filter((song) => fields.some((field) => fold(String(song[field] ?? "")).includes(needle)));
  }
  const bySong = foldedTexts(fields, caseSensitive);
  return list.filter((song) => {
    let hay = bySong.get(song);
    if (hay === undefined) {
      const text = fields.map((field) => String(song[field] ?? "")).join("\u0000");
      hay = caseSensitive ? text : text.toLowerCase();
      bySong.set(song, hay);
    }
    return hay.includes(needle);
  });
}
