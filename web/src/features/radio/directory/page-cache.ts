// Whole pages of the world directory kept for offline display: at most 24
// entries in one JSON text of at most 4 MiB, fresh for 15 minutes, valid for
// 7 days.
import { RADIO_BROWSER_PLATFORM, isRadioStation, type RadioStation } from "../model/station";

export const PAGE_CACHE_KEY = "radio.directory.v1";
export const PAGE_CACHE_MAX_ENTRIES = 24;
export const PAGE_CACHE_MAX_STATIONS = 1200;
export const PAGE_CACHE_MAX_SIZE = 4 * 1024 * 1024;
export const PAGE_FRESH_MS = 15 * 60 * 1000;
export const PAGE_VALID_MS = 7 * 24 * 60 * 60 * 1000;

export interface RadioDirectoryCacheEntry {
  key: string;
  savedAt: number;
  data: RadioStation[];
  nextOffset: number | null;
}

/** The stored keys, in the order they are written; any other key is dropped. */
const STORED_KEYS = [
  "key",
  "savedAt",
  "data",
  "nextOffset",
  "platform",
  "id",
  "title",
  "artist",
  "album",
  "radioBrowser",
  "country",
  "countryCode",
  "language",
  "tags",
  "codec",
  "bitrate",
  "geoLat",
  "geoLong",
  "clickCount",
  "clickTrend",
  "votes",
];

const HASH = /^[0-9a-f]{64}$/;

function isNextOffset(value: unknown): value is number | null {
  return value === null || (Number.isSafeInteger(value) && (value as number) > 0);
}

/** Whether a stored entry keeps every rule and is younger than 7 days at `now`. */
export function isValidCacheEntry(value: unknown, now: number): value is RadioDirectoryCacheEntry {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  if (typeof entry.key !== "string" || !HASH.test(entry.key)) return false;
  if (typeof entry.savedAt !== "number" || !isUnexpired(entry as { savedAt: number }, now)) return false;
  if (!isNextOffset(entry.nextOffset)) return false;
  const data = entry.data;
  if (!Array.isArray(data) || data.length > PAGE_CACHE_MAX_STATIONS) return false;
  const ids = new Set<string>();
  for (const station of data) {
    if (!isRadioStation(station) || station.platform !== RADIO_BROWSER_PLATFORM || ids.has(station.id)) return false;
    ids.add(station.id);
  }
  return true;
}

/** Saved within the last 7 days (a time far in the future counts as a fault). */
export function isUnexpired(entry: { savedAt: number }, now: number): boolean {
  return Number.isFinite(entry.savedAt) && Math.abs(now - entry.savedAt) <= PAGE_VALID_MS;
}

export function isFreshCacheEntry(entry: RadioDirectoryCacheEntry, now: number): boolean {
  return now - entry.savedAt <= PAGE_FRESH_MS;
}

const encoder = new TextEncoder();

function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/** The stored text's entries: any fault of the text as a whole gives none. */
export function parsePageCache(stored: unknown, now: number): RadioDirectoryCacheEntry[] {
  if (typeof stored !== "string" || stored.length > PAGE_CACHE_MAX_SIZE) return [];
  if (utf8Length(stored) > PAGE_CACHE_MAX_SIZE) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed) || parsed.length > PAGE_CACHE_MAX_ENTRIES) return [];
  return parsed.filter((entry) => isValidCacheEntry(entry, now));
}

/**
 * The text to store: the unexpired entries newest first, at most 24, each
 * written with the stored keys only; an entry that would take the text past
 * 4 MiB is left out. Answers the text and the entries it holds. The entries
 * in memory were checked when they were read or built.
 */
export function serializePageCache(
  entries: readonly RadioDirectoryCacheEntry[],
  now: number,
): { text: string; kept: RadioDirectoryCacheEntry[] } {
  const candidates = entries
    .filter((entry) => isUnexpired(entry, now))
    .sort((a, b) => b.savedAt - a.savedAt)
    .slice(0, PAGE_CACHE_MAX_ENTRIES);
  const parts: string[] = [];
  const kept: RadioDirectoryCacheEntry[] = [];
  // "[" and "]" take two bytes; every entry after the first adds a comma.
  let size = 2;
  for (const entry of candidates) {
    const text = JSON.stringify(entry, STORED_KEYS);
    const added = utf8Length(text) + (parts.length > 0 ? 1 : 0);
    if (size + added > PAGE_CACHE_MAX_SIZE) continue;
    size += added;
    parts.push(text);
    kept.push(entry);
  }
  return { text: `[${parts.join(",")}]`, kept };
}
