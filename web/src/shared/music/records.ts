// Song records and the rules every service shares for them.

export type Quality = "low" | "standard" | "high" | "super";
export const QUALITY_ORDER: readonly Quality[] = ["low", "standard", "high", "super"];
export const DEFAULT_QUALITY: Quality = "standard";

export interface MusicItemQuality {
  url: string;
  [field: string]: unknown;
}

/** The fields every song record has, full or slim. */
interface MusicItemBase {
  platform: string;
  id: string;
  title: string;
  artist: string;
  album: string;
  duration: number | null;
  artwork: string | null;
}

export interface MusicItem extends MusicItemBase {
  url?: string;
  qualities?: Partial<Record<Quality, MusicItemQuality>>;
  localPath?: string;
  rawLrc?: string;
  lrc?: string;
  [field: string]: unknown;
}

export interface SlimMusicItem extends MusicItemBase {
  $slim: true;
  folder?: string;
  localPath?: string;
}

export interface StoredMusicItem extends MusicItemBase {
  /** JSON text of the full item; null when only a slim form was ever stored. */
  raw: string | null;
}

/** The short list form of a song: its display fields only, marked `$slim`. */
export function toSlimMusicItem(item: {
  platform: string;
  id: string | number;
  title?: unknown;
  artist?: unknown;
  album?: unknown;
  duration?: unknown;
  artwork?: unknown;
}): SlimMusicItem {
  return {
    platform: item.platform,
    id: String(item.id),
    title: typeof item.title === "string" ? item.title : "",
    artist: typeof item.artist === "string" ? item.artist : "",
    album: typeof item.album === "string" ? item.album : "",
    duration: typeof item.duration === "number" ? item.duration : null,
    artwork: typeof item.artwork === "string" ? item.artwork : null,
    $slim: true,
  };
}

export enum PlayerState {
  None = 0,
  Playing = 1,
  Paused = 2,
  Buffering = 3,
}

export enum RepeatMode {
  Shuffle = "shuffle",
  Queue = "queue-repeat",
  Loop = "loop",
}
export const DEFAULT_REPEAT_MODE = RepeatMode.Queue;

export enum LogLevel {
  Debug = "debug",
  Info = "info",
  Warn = "warn",
  Error = "error",
}

export enum LoadStatus {
  Idle = "idle",
  Pending = "pending",
  Done = "done",
  Error = "error",
}

export enum MediaErrorCode {
  EmptyResource = 0,
  UnsupportedResource = 1,
  HydrationFailed = 2,
}

export function nextRepeatMode(mode: RepeatMode): RepeatMode {
  switch (mode) {
    case RepeatMode.Queue:
      return RepeatMode.Shuffle;
    case RepeatMode.Shuffle:
      return RepeatMode.Loop;
    default:
      return RepeatMode.Queue;
  }
}

export const FAVORITE_SHEET_ID = "favorite";
export const PLAY_QUEUE_SHEET_ID = "__play_queue__";
export const DOWNLOADED_SHEET_ID = "__downloaded__";
export const LEGACY_RADIO_FAVORITE_SHEET_ID = "__radio_favorite__";
export const MAX_SHEET_SIZE = 100000;
export const MAX_QUEUE_TAKE = 100000;
export const LOCAL_PLATFORM = "本地";
export const LOCAL_AUDIO_EXTENSIONS: readonly string[] = [
  ".mp3",
  ".mp4",
  ".m4s",
  ".m4a",
  ".flac",
  ".wav",
  ".ogg",
  ".aac",
  ".wma",
  ".ape",
  ".opus",
];
export const PLUGIN_FOLDER = "qirvo-player-plugins";
export const PLUGIN_CACHE_FILE = ".plugin-cache.json";
export const PLUGIN_META_FILE = ".plugin-meta.json";
export const WEBDAV_BACKUP_PATH = "/QirvoPlayer/QirvoPlayerBackup.json";

type ItemLike = { platform?: unknown; id?: unknown } | null | undefined;

export function musicItemKey(platform: string, id: string | number): string {
  return platform + "\u0000" + String(id);
}

export function isSameMusicItem(a: ItemLike, b: ItemLike): boolean {
  if (!a || !b) return false;
  return a.platform === b.platform && String(a.id) === String(b.id);
}

const RESERVED_NAME = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;

/** Turns song data into a name every file system accepts. */
export function sanitizeFileName(name: string, limit = 200): string {
  let out = String(name)
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, "")
    .replace(/[<>:"/\\|?*]/g, "_")
    .replace(/[. ]+$/, "");
  if (out === "") out = "_";
  if (RESERVED_NAME.test(out)) out = "_" + out;
  if (out.length > limit) {
    let end = limit;
    // Never cut between the two halves of a surrogate pair: a lone half is not
    // valid text and the host cannot turn it into a path.
    const last = out.charCodeAt(end - 1);
    if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
    out = out.slice(0, end);
  }
  return out;
}

export function toText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || (typeof value !== "object" && typeof value !== "function")) return String(value);
  if (typeof value === "function") return String(value);
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export function safeJsonParse<T = unknown>(text: string, fallback: T | null = null): T | null {
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export const RADIO_PLATFORMS: readonly string[] = ["radio-browser", "radio-domestic"];

/** A radio station's record: its platform is one of the radio platforms. */
export function isRadioItem(item: { platform?: unknown } | null | undefined): boolean {
  return !!item && typeof item.platform === "string" && RADIO_PLATFORMS.includes(item.platform);
}

/**
 * The kinds of item that travel as a `MusicItem`: songs (of a catalogue or of
 * local files) and live radio stations. The record has no field for its kind;
 * the platform tells it, so every stored form (sheets, the stored play queue,
 * backups, the saved current track) keeps its one shape.
 */
export type MusicItemKind = "song" | "station";

/**
 * What the kinds do differently, for the code that plays, shows and keeps
 * items; code asks these rather than the kind, so a new kind is one more
 * entry in `TRAITS` (and in the tables of how each kind plays and where its
 * favourites go).
 * - `live`: a stream without position or length: no seeking, progress,
 *   speed, loop, quality choice or lyric; its end only pauses.
 * - `inLibrary`: the library takes it: sheets (with their exports and
 *   backups), the stored play queue and the saved current track, recently
 *   played, downloads, and the song menus that reach those.
 */
export type MusicItemTraits =
  | { readonly kind: "song"; readonly live: false; readonly inLibrary: true }
  | { readonly kind: "station"; readonly live: true; readonly inLibrary: false };

const TRAITS: { readonly [K in MusicItemKind]: Extract<MusicItemTraits, { kind: K }> } = {
  song: { kind: "song", live: false, inLibrary: true },
  station: { kind: "station", live: true, inLibrary: false },
};

/** The kind of an item; anything that is not a station (no item too) counts as a song. */
export function musicItemKind(item: { platform?: unknown } | null | undefined): MusicItemKind {
  return isRadioItem(item) ? "station" : "song";
}

export function itemTraits(item: { platform?: unknown } | null | undefined): MusicItemTraits {
  return TRAITS[musicItemKind(item)];
}

/** The part of a source plugin's description the matching rules read. */
export interface PluginSourceIdentity {
  platform?: string;
  lxSourceKey?: string;
}

export function pluginServesPlatform(delegate: PluginSourceIdentity | null | undefined, name: string): boolean {
  if (!delegate) return false;
  return delegate.platform === name || delegate.lxSourceKey === name;
}

export function isSameSourcePlugin(
  platform: string,
  candidate: PluginSourceIdentity | null | undefined,
  origin: PluginSourceIdentity | null | undefined,
): boolean {
  if (origin?.lxSourceKey && candidate?.lxSourceKey) return origin.lxSourceKey === candidate.lxSourceKey;
  return pluginServesPlatform(candidate, platform);
}
