// The service's song records as this program's songs (platform "wy"), and the
// two tables between the player's qualities and the service's levels.
import { DEFAULT_QUALITY, type MusicItem, type Quality } from "@/shared/music/records";

export const ACCOUNT_PLATFORM = "wy";

type Json = Record<string, unknown>;

const asObject = (value: unknown): Json | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;

const text = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";

/** An image address made absolute: "//host/…" gets "https:" in front. */
export function absoluteUrl(value: unknown): string {
  const url = text(value);
  return url.startsWith("//") ? `https:${url}` : url;
}

function names(list: unknown): string {
  if (!Array.isArray(list)) return "";
  return list
    .map((entry) => text(asObject(entry)?.name))
    .filter(Boolean)
    .join(" / ");
}

export function toAccountMusicItem(record: unknown): MusicItem {
  const song = asObject(record) ?? {};
  const al = asObject(song.al);
  const album = asObject(song.album);
  const artist = (Array.isArray(song.ar) ? names(song.ar) : names(song.artists)) || "未知歌手";
  const ms = Number(song.dt ?? song.duration ?? 0);
  const item: MusicItem = {
    id: text(song.id),
    platform: ACCOUNT_PLATFORM,
    title: text(song.name) || "未知歌曲",
    artist,
    album: text(al?.name) || text(album?.name),
    artwork: absoluteUrl(al?.picUrl ?? album?.picUrl),
    duration: Number.isFinite(ms) ? Math.round(ms / 1000) : 0,
  };
  if (song.reason !== undefined) item.reason = song.reason;
  return item;
}

const QUALITY_TO_LEVEL: Record<Quality, string> = {
  low: "standard",
  standard: "exhigh",
  high: "lossless",
  super: "hires",
};

const LEVEL_TO_QUALITY: Record<string, Quality> = {
  standard: "low",
  higher: "low",
  exhigh: "standard",
  lossless: "high",
  hires: "super",
};

/** A quality outside the table (or none) counts as the default. */
export function normalizeQuality(quality: unknown): Quality {
  return typeof quality === "string" && Object.hasOwn(QUALITY_TO_LEVEL, quality)
    ? (quality as Quality)
    : DEFAULT_QUALITY;
}

export const levelOfQuality = (quality: unknown): string => QUALITY_TO_LEVEL[normalizeQuality(quality)];

export function qualityOfLevel(level: unknown): Quality | null {
  return typeof level === "string" && Object.hasOwn(LEVEL_TO_QUALITY, level) ? LEVEL_TO_QUALITY[level] : null;
}
