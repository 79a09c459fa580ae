// The text filter of every song list page.
import { memoByIdentity } from "../memo";
import type { MusicItem } from "./records";

type Song = Pick<MusicItem, "title" | "artist" | "album">;
type Field = "title" | "artist" | "album";

// Per song record and per way of folding, its searched fields folded and
// joined by NUL, which no typed text holds. Song records are replaced, never
// changed in place, and outlive the lists that hold them (a reordered or
// shortened sheet keeps its records): a keystroke in a list of 100,000 songs
// then costs one `includes` per song, not three case foldings.
const folded = new Map<string, (song: Song) => string>();

/** The folded, joined texts of one way of folding, by song record. */
function foldedTexts(fields: readonly Field[], caseSensitive: boolean): (song: Song) => string {
  const key = (caseSensitive ? "=" : "~") + fields.join(",");
  let textOf = folded.get(key);
  if (!textOf) {
    textOf = memoByIdentity((song: Song) => {
      const text = fields.map((field) => String(song[field] ?? "")).join("\u0000");
      return caseSensitive ? text : text.toLowerCase();
    });
    folded.set(key, textOf);
  }
  return textOf;
}

/**
 * The songs whose given fields contain the trimmed text. Case-insensitive
 * unless `caseSensitive`; an empty text keeps the list as it is.
 */
export function filterSongs<T extends Song>(
  list: readonly T[],
  text: string,
  options: { caseSensitive?: boolean; fields?: readonly Field[] } = {},
): T[] {
  const fields = options.fields ?? (["title", "artist", "album"] as const);
  const trimmed = text.trim();
  if (!trimmed) return list as T[];
  const caseSensitive = options.caseSensitive === true;
  const needle = caseSensitive ? trimmed : trimmed.toLowerCase();
  if (needle.includes("\u0000")) {
    const fold = (value: string) => (caseSensitive ? value : value.toLowerCase());
    return list.filter((song) => fields.some((field) => fold(String(song[field] ?? "")).includes(needle)));
  }
  const textOf = foldedTexts(fields, caseSensitive);
  return list.filter((song) => textOf(song).includes(needle));
}
