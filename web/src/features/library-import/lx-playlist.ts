// The reader of playlist files exported by LX Music (".lxmc" or ".json",
// plain or gzip): one or several lists of songs, each entry turned into a
// song record that also keeps the fields the source scripts read.
import { musicItemKey, type MusicItem } from "@/shared/music/records";
import { inflateChecked } from "@/shared/inflate";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { bytesAnswer, invokeCommand } from "@/shared/infra/bridge";
import { systemUtilClient } from "@/shared/system/clients";

/** The largest file, and the largest decompressed content, read: 32 MiB. */
export const LX_MAX_BYTES = 32 * 1024 * 1024;
export const INVALID_LX_PLAYLIST = "Invalid LX playlist";

export interface LxPlaylist {
  name: string;
  musicItems: MusicItem[];
  /** Entries of the list that were not kept (duplicates, invalid, unsupported). */
  skipped: number;
}

type Obj = Record<string, unknown>;
const SOURCES = new Set(["kw", "kg", "tx", "wy", "mg"]);
const PART_TYPES: Record<string, number> = { playListPart: 1, playListPart_v2: 2 };
const FULL_TYPES: Record<string, number> = { playList: 1, playList_v2: 2 };

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
/** A finite number unchanged, else the trimmed text; empty text counts as absent. */
function numOrText(v: unknown): number | string | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? v : undefined;
  const t = text(v);
  return t === "" ? undefined : t;
}
const httpUrl = (v: unknown): string | undefined => {
  const t = text(v);
  return /^https?:\/\//i.test(t) ? t : undefined;
};

/** "m:ss" or "h:m:ss" with seconds 00 to 59, in seconds; anything else none. */
export function lxDuration(interval: unknown): number | null {
  const match = /^(?:(\d+):)?(\d+):([0-5]\d)$/.exec(text(interval));
  if (!match) return null;
  return Number(match[1] ?? 0) * 3600 + Number(match[2]) * 60 + Number(match[3]);
}

function songOf(entry: unknown, version: number): MusicItem | null {
  if (!isObj(entry)) return null;
  const source = text(entry.source);
  const name = text(entry.name);
  const meta = version === 2 ? entry.meta : entry;
  if (!SOURCES.has(source) || !name || !isObj(meta)) return null;
  const songmid = numOrText(version === 2 ? meta.songId : entry.songmid);
  const hash = text(meta.hash);
  const copyrightId = numOrText(meta.copyrightId);
  const id = source === "kg" ? hash || undefined : source === "mg" ? (copyrightId ?? songmid) : songmid;
  if (id === undefined) return null;
  const artwork = httpUrl(version === 2 ? meta.picUrl : entry.img) ?? null;
  const albumName = text(meta.albumName);
  const types = version === 2 ? meta.qualitys : entry.types;
  const typeMap = version === 2 ? meta._qualitys : entry._types;
  const item: MusicItem = {
    platform: source,
    id: String(id),
    title: name,
    artist: text(entry.singer),
    album: albumName,
    artwork,
    duration: lxDuration(entry.interval),
    source,
    name,
    singer: text(entry.singer),
    interval: text(entry.interval),
    albumName,
    albumId: numOrText(meta.albumId),
    img: artwork,
    songmid,
    types: Array.isArray(types) ? types : [],
    _types: isObj(typeMap) ? typeMap : {},
    typeUrl: {},
  };
  if (source === "kg") Object.assign(item, { hash, albumAudioId: numOrText(meta.albumAudioId) });
  else if (source === "kw") item.rid = String(id);
  else if (source === "tx") {
    Object.assign(item, {
      songId: numOrText(version === 2 ? meta.id : entry.songId),
      strMediaMid: numOrText(meta.strMediaMid),
      albumMid: numOrText(meta.albumMid),
    });
  } else if (source === "mg") {
    Object.assign(item, {
      copyrightId,
      contentId: numOrText(meta.contentId),
      lrcUrl: httpUrl(meta.lrcUrl),
      mrcUrl: httpUrl(meta.mrcUrl),
      trcUrl: httpUrl(meta.trcUrl),
    });
  }
  return item;
}

/** The playlists of a parsed LX document; rejects a document of another shape. */
export function lxPlaylistsOf(doc: unknown): LxPlaylist[] {
  if (!isObj(doc)) throw new Error(INVALID_LX_PLAYLIST);
  const type = typeof doc.type === "string" ? doc.type : "";
  let lists: unknown[];
  let version: number;
  if (PART_TYPES[type]) {
    version = PART_TYPES[type];
    lists = [doc.data];
  } else if (FULL_TYPES[type] && Array.isArray(doc.data)) {
    version = FULL_TYPES[type];
    lists = doc.data;
  } else {
    throw new Error(INVALID_LX_PLAYLIST);
  }
  return lists.map((list) => {
    if (!isObj(list) || !Array.isArray(list.list)) throw new Error(INVALID_LX_PLAYLIST);
    const seen = new Set<string>();
    const musicItems: MusicItem[] = [];
    for (const entry of list.list) {
      const item = songOf(entry, version);
      if (!item) continue;
      const key = musicItemKey(item.platform, item.id);
      if (seen.has(key)) continue;
      seen.add(key);
      musicItems.push(item);
    }
    return { name: text(list.name), musicItems, skipped: list.list.length - musicItems.length };
  });
}

const tooLarge = () => new RangeError(`LX playlist larger than ${LX_MAX_BYTES} bytes`);

/** The file's text, gunzipped when it starts with the gzip magic; stops past the limit. */
async function fileText(file: Blob, limit: number): Promise<string> {
  if (file.size > limit) throw tooLarge();
  const head = new Uint8Array(await file.slice(0, 2).arrayBuffer());
  if (!(head[0] === 0x1f && head[1] === 0x8b)) return file.text();
  // The compressed bytes (at most the limit) are read at once. The bytes are
  // kept as they come and decoded once at the end: text decoded piece by
  // piece can take twice the bytes' room before the limit is reached.
  const compressed = new Uint8Array(await file.arrayBuffer());
  const parts = await inflateChecked(compressed, "gzip", (total) => {
    if (total > limit) throw tooLarge();
  });
  return new Blob(parts).text();
}

/**
 * Reads an LX playlist file; a RangeError only when it or its content is too
 * large. A text that does not parse (a nesting too deep for the parser
 * included, which it reports as a RangeError of its own) is no playlist.
 */
export async function parseLxPlaylistFile(file: Blob, limit = LX_MAX_BYTES): Promise<LxPlaylist[]> {
  const text = await fileText(file, limit);
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(INVALID_LX_PLAYLIST);
  }
  return lxPlaylistsOf(doc);
}

/**
 * Asks for an LX playlist file with the program's own open dialog (its filter
 * names the LX kinds, which a page's file input cannot: the web view hands
 * only MIME types to the chooser) and reads it; null when the user cancels.
 * A file over the limit is refused from its size before it is read.
 */
export async function chooseLxPlaylistFile(limit = LX_MAX_BYTES): Promise<LxPlaylist[] | null> {
  const t = i18nClient().t;
  const result = await systemUtilClient().showOpenDialog({
    filters: [
      { name: t("playlist.lx_import_file"), extensions: ["lxmc", "json"] },
      { name: t("theme.all_files"), extensions: ["*"] },
    ],
    properties: ["openFile"],
  });
  const path = result.canceled ? undefined : result.filePaths[0];
  if (!path) return null;
  const stat = await invokeCommand("fs_stat", { path });
  if (!stat || stat.kind !== "file") throw new Error(INVALID_LX_PLAYLIST);
  if (Number(stat.size) > limit) throw tooLarge();
  const bytes = bytesAnswer(await invokeCommand("fs_read_file", { path }));
  if (!bytes) throw new Error(INVALID_LX_PLAYLIST);
  return parseLxPlaylistFile(new Blob([bytes as BlobPart]), limit);
}
