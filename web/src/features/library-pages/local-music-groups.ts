// The local music page's derived lists: songs above the minimum duration and
// their artist, album and folder groups.
import { memoByIdentity } from "@/shared/memo";
import type { MusicItem } from "@/shared/music/records";

export interface ArtistGroup {
  artist: string;
  count: number;
}
export interface AlbumGroup {
  album: string;
  artist: string;
  count: number;
}
export interface FolderGroup {
  folder: string;
  count: number;
}

// The page's lists are derived from the library's item list, which is
// replaced on every reload and never changed in place: each derivation is
// kept per list, so opening the page again over a library of 50,000 songs
// repeats none of them.
const visibleByMinimum = new WeakMap<readonly MusicItem[], { minSeconds: number; items: MusicItem[] }>();

/** Items whose duration is unknown or at least `minSeconds` (all when it is 0 or less). */
export function visibleItems(items: readonly MusicItem[], minSeconds: number): MusicItem[] {
  if (!(minSeconds > 0)) return items as MusicItem[];
  const kept = visibleByMinimum.get(items);
  if (kept?.minSeconds === minSeconds) return kept.items;
  const visible = items.filter(
    (item) => item.duration === null || item.duration === undefined || Number(item.duration) >= minSeconds,
  );
  visibleByMinimum.set(items, { minSeconds, items: visible });
  return visible;
}

const text = (value: unknown) => (value === null || value === undefined ? "" : String(value));
export const folderOf = (item: MusicItem) => text((item as { folder?: unknown }).folder);

function counted<K>(
  items: readonly MusicItem[],
  keyOf: (item: MusicItem) => K,
  id: (key: K) => string,
): Array<[K, number]> {
  const map = new Map<string, [K, number]>();
  for (const item of items) {
    const key = keyOf(item);
    const entry = map.get(id(key));
    if (entry) entry[1] += 1;
    else map.set(id(key), [key, 1]);
  }
  return [...map.values()];
}

const compare = (a: string, b: string) => a.localeCompare(b);

export const artistGroups = memoByIdentity((items: readonly MusicItem[]): ArtistGroup[] =>
  counted(
    items,
    (item) => text(item.artist),
    (key) => key,
  )
    .map(([artist, count]) => ({ artist, count }))
    .sort((a, b) => compare(a.artist, b.artist)),
);

export const albumGroups = memoByIdentity((items: readonly MusicItem[]): AlbumGroup[] =>
  counted(
    items,
    (item) => [text(item.album), text(item.artist)] as const,
    (key) => `${key[0]}\0${key[1]}`,
  )
    .map(([[album, artist], count]) => ({ album, artist, count }))
    .sort((a, b) => compare(a.album, b.album)),
);

export const folderGroups = memoByIdentity((items: readonly MusicItem[]): FolderGroup[] =>
  counted(items, folderOf, (key) => key)
    .map(([folder, count]) => ({ folder, count }))
    .sort((a, b) => compare(a.folder, b.folder)),
);

const fileNameOf = (item: MusicItem) => folderName(text(item.localPath));

/** The songs of one folder in the order of their file names, as a file manager shows them. */
export function folderSongs(items: readonly MusicItem[], folder: string): MusicItem[] {
  return items
    .filter((item) => folderOf(item) === folder)
    .sort((a, b) => fileNameOf(a).localeCompare(fileNameOf(b), undefined, { numeric: true }));
}

const numberOf = (value: unknown) => (typeof value === "number" && value > 0 ? value : undefined);

/**
 * The songs of one album in the order of the record: by disc, then track
 * (a song without a disc number counts as the first disc, one without a
 * track number follows the numbered ones), then title.
 */
export function albumSongs(items: readonly MusicItem[], album: string, artist: string): MusicItem[] {
  const key = (item: MusicItem) => {
    const numbered = item as { discNumber?: unknown; trackNumber?: unknown };
    return [numberOf(numbered.discNumber) ?? 1, numberOf(numbered.trackNumber) ?? Number.POSITIVE_INFINITY] as const;
  };
  return items
    .filter((item) => text(item.album) === album && text(item.artist) === artist)
    .map((item) => ({ item, key: key(item) }))
    .sort((a, b) => a.key[0] - b.key[0] || a.key[1] - b.key[1] || text(a.item.title).localeCompare(text(b.item.title)))
    .map(({ item }) => item);
}

/** The last component of a folder path, either separator. */
export function folderName(folder: string): string {
  const parts = folder.replace(/\\/g, "/").replace(/\/+$/, "").split("/");
  return parts[parts.length - 1] || folder;
}

/** Why a chosen folder cannot join the list, or null; keys are path compare keys. */
export function folderConflict(
  candidate: string,
  existing: readonly string[],
  keyOf: (path: string) => string,
): { kind: "duplicate" | "inside" | "contains"; other: string } | null {
  const key = keyOf(candidate);
  const keys = existing.map((other) => [other, keyOf(other)] as const);
  const rules: Array<["duplicate" | "inside" | "contains", (otherKey: string) => boolean]> = [
    ["duplicate", (otherKey) => otherKey === key],
    ["inside", (otherKey) => `${key}/`.startsWith(`${otherKey}/`)],
    ["contains", (otherKey) => `${otherKey}/`.startsWith(`${key}/`)],
  ];
  for (const [kind, test] of rules) {
    const found = keys.find(([, otherKey]) => test(otherKey));
    if (found) return { kind, other: found[0] };
  }
  return null;
}
