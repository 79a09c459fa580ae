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

/**
 * An entry as it is kept and stored: exactly the stored keys, in the stored
 * order ("key", "savedAt", "data", "nextOffset"; each station's "platform",
 * "id", "title", "artist", "album", "radioBrowser" with "country",
 * "countryCode", "language", "tags", "codec", "bitrate", "geoLat", "geoLong",
 * "clickCount", "clickTrend", "votes"); any other key is dropped. Every entry
 * the cache holds is made by this, so writing one is a plain JSON.stringify.
 */
export function storedCacheEntry(entry: RadioDirectoryCacheEntry): RadioDirectoryCacheEntry {
  return {
    key: entry.key,
    savedAt: entry.savedAt,
    data: entry.data.map((station) => {
      const f = station.radioBrowser;
      const facts: RadioStation["radioBrowser"] = {
        country: f.country,
        countryCode: f.countryCode,
        language: f.language,
        tags: [...f.tags],
        codec: f.codec,
        bitrate: f.bitrate,
      } as RadioStation["radioBrowser"];
      if (f.geoLat !== undefined) facts.geoLat = f.geoLat;
      if (f.geoLong !== undefined) facts.geoLong = f.geoLong;
      facts.clickCount = f.clickCount;
      facts.clickTrend = f.clickTrend;
      facts.votes = f.votes;
      return {
        platform: station.platform,
        id: station.id,
        title: station.title,
        artist: station.artist,
        album: station.album,
        radioBrowser: facts,
      } as RadioStation;
    }),
    nextOffset: entry.nextOffset,
  };
}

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
// One buffer one byte larger than the cap: a text that does not fit is over it.
let scratch: Uint8Array | null = null;

/** The UTF-8 length of `text`, or Infinity when it is above the 4 MiB cap. */
function utf8Length(text: string): number {
  if (text.length > PAGE_CACHE_MAX_SIZE) return Infinity;
  scratch ??= new Uint8Array(PAGE_CACHE_MAX_SIZE + 1);
  const { read, written } = encoder.encodeInto(text, scratch);
  return read < text.length ? Infinity : written;
}

/** Each kept entry's stored text and, once needed, its UTF-8 length; entries never change once made. */
const entryTexts = new WeakMap<RadioDirectoryCacheEntry, { text: string; bytes?: number }>();

function entryText(entry: RadioDirectoryCacheEntry): { text: string; bytes?: number } {
  let known = entryTexts.get(entry);
  if (!known) {
    known = { text: JSON.stringify(entry) };
    entryTexts.set(entry, known);
  }
  return known;
}

function entryBytes(entry: RadioDirectoryCacheEntry): number {
  const known = entryText(entry);
  known.bytes ??= utf8Length(known.text);
  return known.bytes;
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
  return parsed.filter((entry) => isValidCacheEntry(entry, now)).map(storedCacheEntry);
}

/**
 * The text to store: the unexpired entries (made by `storedCacheEntry`)
 * newest first, at most 24; an entry that would take the text past 4 MiB is
 * left out. Answers the text and the entries it holds. The entries in memory
 * were checked when they were read or built.
 */
export function serializePageCache(
  entries: readonly RadioDirectoryCacheEntry[],
  now: number,
): { text: string; kept: RadioDirectoryCacheEntry[] } {
  const candidates = entries
    .filter((entry) => isUnexpired(entry, now))
    .sort((a, b) => b.savedAt - a.savedAt)
    .slice(0, PAGE_CACHE_MAX_ENTRIES);
  const kept: RadioDirectoryCacheEntry[] = [];
  // "[" and "]" take two bytes; every entry after the first adds a comma. A
  // UTF-16 unit is at most 3 UTF-8 bytes: while three times the length fits,
  // the exact byte counts are not needed.
  let bound = 2;
  let exact: number | null = null;
  for (const entry of candidates) {
    const comma = kept.length > 0 ? 1 : 0;
    const units = entryText(entry).text.length;
    if (exact === null && bound + 3 * units + comma <= PAGE_CACHE_MAX_SIZE) {
      bound += 3 * units + comma;
      kept.push(entry);
      continue;
    }
    exact ??= kept.reduce((sum, k, i) => sum + entryBytes(k) + (i > 0 ? 1 : 0), 2);
    const added = entryBytes(entry) + comma;
    if (exact + added > PAGE_CACHE_MAX_SIZE) continue;
    exact += added;
    kept.push(entry);
  }
  const parts = kept.map((entry) => entryText(entry).text);
  return { text: `[${parts.join(",")}]`, kept };
}
