/**
 * Song records used by the library stores and the play queue.
 * Stand-in until the service layer's own song-record module lands; the names
 * and rules are the same, so only the import paths change then.
 */
export interface MusicItem {
  platform: string;
  id: string | number;
  title?: string;
  artist?: string;
  album?: string;
  duration?: number | null;
  artwork?: string | null;
  url?: string;
  localPath?: string;
  [field: string]: unknown;
}

export interface SlimMusicItem {
  platform: string;
  id: string;
  title: string;
  artist: string;
  album: string;
  duration: number | null;
  artwork: string | null;
  $slim: true;
}

export type RepeatMode = "queue-repeat" | "shuffle" | "loop";

export const FAVORITE_SHEET_ID = "favorite";
export const PLAY_QUEUE_SHEET_ID = "__play_queue__";
export const DOWNLOADED_SHEET_ID = "__downloaded__";
export const LEGACY_RADIO_FAVORITE_SHEET_ID = "__radio_favorite__";
export const MAX_SHEET_SIZE = 100_000;
export const MAX_QUEUE_TAKE = 100_000;

export function musicItemKey(platform: string, id: string | number): string {
  return `${platform}\u0000${String(id)}`;
}

export function isSameMusicItem(
  a: { platform: string; id: string | number } | null | undefined,
  b: { platform: string; id: string | number } | null | undefined,
): boolean {
  if (!a || !b) return false;
  return a.platform === b.platform && String(a.id) === String(b.id);
}

export function isRadioItem(item: { platform?: unknown } | null | undefined): boolean {
  return !!item && (item.platform === "radio-browser" || item.platform === "radio-domestic");
}

export function nextRepeatMode(mode: RepeatMode): RepeatMode {
  if (mode === "queue-repeat") return "shuffle";
  if (mode === "shuffle") return "loop";
  return "queue-repeat";
}
