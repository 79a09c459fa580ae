// The world station directory (Radio Browser): finds a working API server,
// remembers the last good one, turns the directory's records into stations
// and stream lines, and keeps the stream lines in memory and whole pages in
// the key-value store for offline display.
import { LOCAL_KEYS, type LocalJsonStore } from "@/shared/store/local-keys";
import { RADIO_BROWSER_ALIAS, RADIO_BROWSER_SERVERS } from "../model/hosts";
import {
  RADIO_BROWSER_PLATFORM,
  isPublicStreamUrl,
  isRadioBrowserStationId,
  isRadioStation,
  normalizeCountryCode,
  type RadioStation,
  type RadioStream,
} from "../model/station";
import {
  PAGE_CACHE_KEY,
  isFreshCacheEntry,
  isUnexpired,
  parsePageCache,
  serializePageCache,
  storedCacheEntry,
  type RadioDirectoryCacheEntry,
} from "./page-cache";
import type { RadioJsonOptions, RadioJsonResponse } from "../net/radio-request";
import { RadioBrowserError, normalizeDirectoryServer, raceDirectoryServers } from "./server-race";

export { RadioBrowserError };

/** The directories' JSON request (`requestRadioJson`), replaceable in tests. */
export type RequestRadioJson = (url: string, options: RadioJsonOptions) => Promise<RadioJsonResponse>;

export interface RadioDirectoryPage {
  data: RadioStation[];
  nextOffset: number | null;
  cachedAt?: number;
  refreshFailed?: boolean;
}

export interface RadioFilters {
  query?: string;
  countryCode?: string;
  language?: string;
  tag?: string;
  bitrateMin?: number;
  bitrateMax?: number;
}

export interface RadioQueryOptions {
  force?: boolean;
  onCached?: (page: RadioDirectoryPage) => void;
}

export interface RadioFacet {
  value: string;
  label: string;
  count: number;
}

export interface RadioFacets {
  countries: RadioFacet[];
  languages: RadioFacet[];
  partial: boolean;
}

export interface RadioBrowserDeps {
  request: RequestRadioJson;
  /** The page cache's store (the window's key-value store). */
  kv: { get(key: string): Promise<unknown>; set(key: string, value: unknown): Promise<void> };
  /** Where the last good server is kept (the page's local storage, as JSON). */
  storage?: LocalJsonStore;
  now?: () => number;
  /** SHA-256 of a text as 64 lower-case hexadecimal digits. */
  sha256Hex?: (text: string) => Promise<string>;
}

const LAST_SERVER_TTL_MS = 24 * 60 * 60 * 1000;
const SERVER_REFRESH_OK_MS = 60 * 60 * 1000;
const SERVER_REFRESH_RETRY_MS = 2 * 60 * 1000;
const SERVER_LIST_BUDGET_MS = 4000;
const MAX_DISCOVERED = 8;
const MAX_CANDIDATES = 4;
const STREAM_TTL_MS = 5 * 60 * 1000;
const STREAM_CACHE_MAX = 512;
const EXPLORE_LIMIT = 100;
const SEARCH_LIMIT = 40;
const MAX_OFFSET = 8000;

async function webCryptoSha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");
const positive = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;

// ---- records -----------------------------------------------------------------

function isHlsLine(url: string, first: boolean, stationHls: unknown): boolean {
  try {
    const parsed = new URL(url);
    if (parsed.pathname.toLowerCase().endsWith(".m3u8")) return true;
    if (parsed.searchParams.get("format")?.toLowerCase() === "m3u8") return true;
    if (parsed.searchParams.get("type")?.toLowerCase() === "hls") return true;
  } catch {
    // the public-address filter already refused what does not parse
  }
  return first && stationHls === 1;
}

/** The stream lines of a directory record: public addresses of a station that passed its last check. */
export function streamLinesOf(raw: Record<string, unknown>): RadioStream[] {
  if (raw.lastcheckok !== 1) return [];
  const urls: string[] = [];
  for (const candidate of [text(raw.url_resolved), text(raw.url)]) {
    if (isPublicStreamUrl(candidate) && !urls.includes(candidate)) urls.push(candidate);
  }
  return urls.map((url, index) => ({ url, isHls: isHlsLine(url, index === 0, raw.hls) }));
}

/** A directory record as a station, with its lines; undefined for a record that is not a playable station. */
export function toRadioStation(raw: unknown): { station: RadioStation; streams: RadioStream[] } | undefined {
  if (!raw || typeof raw !== "object") return undefined;
  const record = raw as Record<string, unknown>;
  if (!isRadioBrowserStationId(record.stationuuid)) return undefined;
  const streams = streamLinesOf(record);
  const title = text(record.name).slice(0, 160);
  if (streams.length === 0 || title === "") return undefined;
  const country = text(record.country).slice(0, 48);
  const language = text(record.language).slice(0, 60);
  const codec = text(record.codec).toUpperCase().slice(0, 20);
  const bitrate = positive(record.bitrate);
  const facts: RadioStation["radioBrowser"] = {
    country,
    countryCode: text(record.countrycode).toUpperCase().slice(0, 2),
    language,
    tags: text(record.tags)
      .split(",")
      .map((tag) => tag.trim().slice(0, 64))
      .filter((tag) => tag !== "")
      .slice(0, 24),
    codec,
    bitrate,
    clickCount: positive(record.clickcount),
    clickTrend: typeof record.clicktrend === "number" && Number.isFinite(record.clicktrend) ? record.clicktrend : 0,
    votes: positive(record.votes),
  };
  const lat = record.geo_lat;
  const long = record.geo_long;
  if (typeof lat === "number" && Number.isFinite(lat) && Math.abs(lat) <= 90) facts.geoLat = lat;
  if (typeof long === "number" && Number.isFinite(long) && Math.abs(long) <= 180) facts.geoLong = long;
  const station = {
    platform: RADIO_BROWSER_PLATFORM,
    id: record.stationuuid.toLowerCase(),
    title,
    artist: [country, language].filter((part) => part !== "").join(" · "),
    album: [codec, bitrate > 0 ? `${bitrate} kbps` : ""].filter((part) => part !== "").join(" · "),
    radioBrowser: facts,
  };
  // Every station handed on keeps the record's rules, so lists that check them never refuse it.
  return isRadioStation(station) ? { station, streams } : undefined;
}

function validateStationList(data: unknown): unknown[] {
  if (!Array.isArray(data)) throw new RadioBrowserError("Invalid station list");
  if (data.length > 0 && !data.some((raw) => isRadioBrowserStationId((raw as { stationuuid?: unknown })?.stationuuid)))
    throw new RadioBrowserError("Invalid station list");
  return data;
}

/** The search path and query of a station listing, parameters in the directory's order. */
export function stationSearchPath(filters: RadioFilters, page: { offset: number; limit: number } | "explore"): string {
  const params = new URLSearchParams();
  params.set("hidebroken", "true");
  const name = text(filters.query).slice(0, 120);
  if (name) params.set("name", name);
  const country = normalizeCountryCode(filters.countryCode);
  if (country) params.set("countrycode", country);
  const language = text(filters.language).toLowerCase();
  if (language) params.set("language", language);
  const tag = text(filters.tag).toLowerCase();
  if (tag) params.set("tag", tag);
  if (typeof filters.bitrateMin === "number" && Number.isFinite(filters.bitrateMin))
    params.set("bitrateMin", String(filters.bitrateMin));
  if (typeof filters.bitrateMax === "number" && Number.isFinite(filters.bitrateMax))
    params.set("bitrateMax", String(filters.bitrateMax));
  params.set("order", "clickcount");
  params.set("reverse", "true");
  if (page === "explore") {
    params.set("limit", String(EXPLORE_LIMIT));
  } else {
    params.set("offset", String(page.offset));
    params.set("limit", String(page.limit));
  }
  return `/json/stations/search?${params.toString()}`;
}

function facetList(data: unknown, valueField: string, limit: number, validValue: (value: string) => boolean) {
  const seen = new Set<string>();
  const facets: RadioFacet[] = [];
  for (const raw of data as unknown[]) {
    if (!raw || typeof raw !== "object") continue;
    const record = raw as Record<string, unknown>;
    const value = text(record[valueField]);
    const label = text(record.name) || value;
    const count = positive(record.stationcount);
    if (!value || !label || !count || !validValue(value) || seen.has(value)) continue;
    seen.add(value);
    facets.push({ value, label, count });
  }
  facets.sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
  return facets.slice(0, limit);
}

// ---- the client --------------------------------------------------------------

export class RadioBrowserDirectory {
  private readonly now: () => number;
  private readonly sha256Hex: (text: string) => Promise<string>;
  private lastServer: { baseUrl: string; expiresAt: number } | null = null;
  private discovered: string[] = [];
  private nextRefreshAt = 0;
  private refreshing = false;
  private readonly streams = new Map<string, { streams: RadioStream[]; expiresAt: number }>();
  private cache: Promise<RadioDirectoryCacheEntry[]> | null = null;
  private readonly inflight = new Map<string, Promise<RadioDirectoryPage>>();
  private facets: Promise<RadioFacets> | null = null;

  constructor(private readonly deps: RadioBrowserDeps) {
    this.now = deps.now ?? Date.now;
    this.sha256Hex = deps.sha256Hex ?? webCryptoSha256Hex;
  }

  // ---- servers ---------------------------------------------------------------

  private readLastServer(): string | undefined {
    const now = this.now();
    if (this.lastServer && this.lastServer.expiresAt > now) return this.lastServer.baseUrl;
    const storage = this.deps.storage;
    if (!storage) return undefined;
    try {
      const stored = storage.get(LOCAL_KEYS.radioLastServer) as { baseUrl?: unknown; expiresAt?: unknown } | null;
      if (stored === null) return undefined;
      const base = normalizeDirectoryServer(stored?.baseUrl);
      const expiresAt = stored?.expiresAt;
      if (
        base &&
        base === stored.baseUrl &&
        typeof expiresAt === "number" &&
        Number.isFinite(expiresAt) &&
        expiresAt > now
      ) {
        this.lastServer = { baseUrl: base, expiresAt };
        return base;
      }
      storage.remove(LOCAL_KEYS.radioLastServer);
    } catch {
      // storage errors never fail a query
    }
    return undefined;
  }

  private rememberServer(base: string): void {
    const now = this.now();
    if (this.lastServer?.baseUrl === base && this.lastServer.expiresAt > now) return;
    this.lastServer = { baseUrl: base, expiresAt: now + LAST_SERVER_TTL_MS };
    try {
      this.deps.storage?.set(LOCAL_KEYS.radioLastServer, this.lastServer);
    } catch {
      // as above
    }
  }

  private candidates(): string[] {
    const all = [this.readLastServer() ?? RADIO_BROWSER_SERVERS[0], ...this.discovered, ...RADIO_BROWSER_SERVERS];
    return [...new Set(all)].slice(0, MAX_CANDIDATES);
  }

  private refreshServers(): void {
    if (this.refreshing || this.now() < this.nextRefreshAt) return;
    this.refreshing = true;
    raceDirectoryServers(
      [...RADIO_BROWSER_SERVERS, RADIO_BROWSER_ALIAS],
      async (base, timeoutMs, signal) => {
        const { data } = await this.deps.request(`${base}/json/servers`, { timeoutMs, signal, browser: true });
        if (!Array.isArray(data)) throw new RadioBrowserError("电台目录节点响应无效");
        const bases = [
          ...new Set(data.map((entry) => normalizeDirectoryServer((entry as { name?: unknown })?.name))),
        ].filter((base): base is string => base !== undefined);
        if (bases.length === 0) throw new RadioBrowserError("电台目录节点响应无效");
        return bases.slice(0, MAX_DISCOVERED);
      },
      { budgetMs: SERVER_LIST_BUDGET_MS, now: this.now },
    ).then(
      ({ value }) => {
        this.discovered = value;
        this.nextRefreshAt = this.now() + SERVER_REFRESH_OK_MS;
        this.refreshing = false;
      },
      () => {
        this.nextRefreshAt = this.now() + SERVER_REFRESH_RETRY_MS;
        this.refreshing = false;
      },
    );
  }

  /** One directory request raced over the candidate servers; `validate` refuses a server's answer by throwing. */
  private async directoryRequest(
    path: string,
    validate: (data: unknown) => void,
    signal?: AbortSignal,
  ): Promise<RadioJsonResponse> {
    const race = raceDirectoryServers(
      this.candidates(),
      async (base, timeoutMs, raceSignal) => {
        const response = await this.deps.request(`${base}${path}`, { timeoutMs, signal: raceSignal, browser: true });
        validate(response.data);
        return response;
      },
      { signal, now: this.now },
    );
    this.refreshServers();
    const { base, value } = await race;
    this.rememberServer(base);
    return value;
  }

  // ---- stream lines ----------------------------------------------------------

  private storeStreams(id: string, streams: RadioStream[], canCache: boolean): void {
    this.streams.delete(id);
    if (!canCache) return;
    if (this.streams.size >= STREAM_CACHE_MAX) {
      const oldest = this.streams.keys().next().value;
      if (oldest !== undefined) this.streams.delete(oldest);
    }
    this.streams.set(id, { streams, expiresAt: this.now() + STREAM_TTL_MS });
  }

  invalidateRadioStreams(id: string): void {
    this.streams.delete(String(id).toLowerCase());
  }

  async resolveRadioStreams(stationId: string, signal?: AbortSignal): Promise<RadioStream[]> {
    if (!isRadioBrowserStationId(stationId)) throw new RadioBrowserError("Invalid station ID");
    const id = stationId.toLowerCase();
    const cached = this.streams.get(id);
    if (cached && cached.expiresAt > this.now()) return cached.streams;
    let lines: RadioStream[] = [];
    const response = await this.directoryRequest(
      `/json/stations/byuuid/${id}`,
      (data) => {
        const list = validateStationList(data);
        const record = list.find((raw) => text((raw as { stationuuid?: unknown })?.stationuuid).toLowerCase() === id);
        lines = record ? streamLinesOf(record as Record<string, unknown>) : [];
        if (lines.length === 0) throw new RadioBrowserError("No playable radio stream");
      },
      signal,
    );
    this.storeStreams(id, lines, response.canCache);
    return lines;
  }

  // ---- pages -----------------------------------------------------------------

  private toPage(list: unknown[], limit: number, canCache: boolean): RadioStation[] {
    const seen = new Set<string>();
    const stations: RadioStation[] = [];
    for (const raw of list.slice(0, limit)) {
      const converted = toRadioStation(raw);
      if (!converted) continue;
      this.storeStreams(converted.station.id, converted.streams, canCache);
      if (seen.has(converted.station.id)) continue;
      seen.add(converted.station.id);
      stations.push(converted.station);
    }
    return stations;
  }

  getExploreStations(filters: RadioFilters, options: RadioQueryOptions = {}): Promise<RadioDirectoryPage> {
    const path = stationSearchPath(filters, "explore");
    return this.cachedDirectoryQuery(`global:${path}`, EXPLORE_LIMIT, null, options, async () => {
      const { data, canCache } = await this.directoryRequest(path, validateStationList);
      return { page: { data: this.toPage(data as unknown[], EXPLORE_LIMIT, canCache), nextOffset: null }, canCache };
    });
  }

  searchStations(filters: RadioFilters, offset: number, options: RadioQueryOptions = {}): Promise<RadioDirectoryPage> {
    if (!Number.isSafeInteger(offset) || offset < 0 || offset > MAX_OFFSET)
      return Promise.reject(new RadioBrowserError("Invalid station offset"));
    const path = stationSearchPath(filters, { offset, limit: SEARCH_LIMIT });
    const following = offset + SEARCH_LIMIT <= MAX_OFFSET ? offset + SEARCH_LIMIT : null;
    return this.cachedDirectoryQuery(`global:${path}`, SEARCH_LIMIT, following, options, async () => {
      const { data, canCache } = await this.directoryRequest(path, validateStationList);
      const list = data as unknown[];
      const nextOffset = list.length >= SEARCH_LIMIT ? following : null;
      return { page: { data: this.toPage(list, SEARCH_LIMIT, canCache), nextOffset }, canCache };
    });
  }

  private loadCache(): Promise<RadioDirectoryCacheEntry[]> {
    this.cache ??= this.deps.kv.get(PAGE_CACHE_KEY).then(
      (stored) => parsePageCache(stored, this.now()),
      () => [],
    );
    return this.cache;
  }

  private async saveCache(hash: string, page: RadioDirectoryPage, canCache: boolean): Promise<void> {
    const entries = await this.loadCache();
    const others = entries.filter((entry) => entry.key !== hash);
    if (!canCache && others.length === entries.length) return;
    const now = this.now();
    const next = canCache
      ? [storedCacheEntry({ key: hash, savedAt: now, data: page.data, nextOffset: page.nextOffset }), ...others]
      : others;
    const { text: stored, kept } = serializePageCache(next, now);
    this.cache = Promise.resolve(kept);
    await this.deps.kv.set(PAGE_CACHE_KEY, stored).catch(() => undefined);
  }

  private async cachedDirectoryQuery(
    queryKey: string,
    limit: number,
    expectedNext: number | null,
    options: RadioQueryOptions,
    fetchPage: () => Promise<{ page: RadioDirectoryPage; canCache: boolean }>,
  ): Promise<RadioDirectoryPage> {
    const hash = await this.sha256Hex(queryKey).catch(() => null);
    const now = this.now();
    const entry = hash
      ? (await this.loadCache()).find(
          (candidate) =>
            candidate.key === hash &&
            candidate.data.length <= limit &&
            (candidate.nextOffset === null || candidate.nextOffset === expectedNext) &&
            isUnexpired(candidate, now),
        )
      : undefined;
    const cachedPage = (found: RadioDirectoryCacheEntry): RadioDirectoryPage => ({
      data: found.data,
      nextOffset: found.nextOffset,
      cachedAt: found.savedAt,
    });
    if (entry && isFreshCacheEntry(entry, now) && !options.force) return cachedPage(entry);
    if (entry) options.onCached?.(cachedPage(entry));
    let shared = this.inflight.get(queryKey);
    if (!shared) {
      shared = (async () => {
        const { page, canCache } = await fetchPage();
        if (hash) await this.saveCache(hash, page, canCache);
        return page;
      })();
      this.inflight.set(queryKey, shared);
      const settled = () => {
        if (this.inflight.get(queryKey) === shared) this.inflight.delete(queryKey);
      };
      shared.then(settled, settled);
    }
    try {
      return await shared;
    } catch (error) {
      if (entry) return { ...cachedPage(entry), refreshFailed: true };
      throw error;
    }
  }

  // ---- facets ----------------------------------------------------------------

  getFacets(force = false): Promise<RadioFacets> {
    if (force) this.facets = null;
    if (!this.facets) {
      const attempt = this.loadFacets();
      this.facets = attempt;
      const forget = () => {
        if (this.facets === attempt) this.facets = null;
      };
      attempt.then((facets) => facets.partial && forget(), forget);
    }
    return this.facets;
  }

  private async loadFacets(): Promise<RadioFacets> {
    const query = "?order=stationcount&reverse=true&hidebroken=true";
    const list = (data: unknown) => {
      if (!Array.isArray(data)) throw new RadioBrowserError("电台筛选响应无效");
    };
    const [countries, languages] = await Promise.allSettled([
      this.directoryRequest(`/json/countries${query}`, list),
      this.directoryRequest(`/json/languages${query}`, list),
    ]);
    if (countries.status === "rejected" && languages.status === "rejected")
      throw new RadioBrowserError("Unable to load Radio Browser facets");
    return {
      countries:
        countries.status === "fulfilled"
          ? facetList(countries.value.data, "iso_3166_1", 250, (value) => /^[A-Za-z]{2}$/.test(value)).map((facet) => ({
              ...facet,
              value: facet.value.toUpperCase(),
            }))
          : [],
      languages: languages.status === "fulfilled" ? facetList(languages.value.data, "name", 100, () => true) : [],
      partial: countries.status === "rejected" || languages.status === "rejected",
    };
  }
}
