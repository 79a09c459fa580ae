import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { browserStation } from "../model/test-stations";
import {
  PAGE_CACHE_KEY,
  PAGE_CACHE_MAX_SIZE,
  parsePageCache,
  serializePageCache,
  storedCacheEntry,
  type RadioDirectoryCacheEntry,
} from "./page-cache";
import { RadioBrowserDirectory, stationSearchPath, toRadioStation, type RequestRadioJson } from "./radio-browser";
import type { RadioJsonResponse } from "../net/radio-request";
import { normalizeDirectoryServer, raceDirectoryServers } from "./server-race";

const UUID = "960e4c0b-0601-11e8-ae97-52543be04c81";
const DE1 = "https://de1.api.radio-browser.info";
const FI1 = "https://fi1.api.radio-browser.info";

function raw(patch: Record<string, unknown> = {}) {
  return {
    stationuuid: UUID.toUpperCase(),
    name: "  Radio One  ",
    url: "http://stream.example.com/one.mp3",
    url_resolved: "https://edge.example.com/one.mp3",
    lastcheckok: 1,
    country: "Germany",
    countrycode: "de",
    language: "german",
    codec: "mp3",
    bitrate: 128,
    clickcount: 9,
    clicktrend: -2,
    votes: 3,
    tags: "pop, rock,,news",
    geo_lat: 52.5,
    geo_long: 13.4,
    hls: 0,
    ...patch,
  };
}

/** Raw records with distinct ids. */
function raws(count: number, from = 0) {
  return Array.from({ length: count }, (_, i) =>
    raw({ stationuuid: `00000000-0000-4000-8000-${(from + i).toString(16).padStart(12, "0")}`, name: `S${from + i}` }),
  );
}

function memoryKv(initial: Record<string, unknown> = {}) {
  const data = new Map<string, unknown>(Object.entries(initial));
  return {
    data,
    get: vi.fn(async (key: string) => data.get(key)),
    set: vi.fn(async (key: string, value: unknown) => void data.set(key, value)),
  };
}

function memoryStorage(initial: Record<string, unknown> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    get: (key: string) => data.get(key) ?? null,
    set: (key: string, value: unknown) => void data.set(key, value),
    remove: (key: string) => void data.delete(key),
  };
}

type Handler = (url: URL, signal?: AbortSignal) => Promise<RadioJsonResponse> | RadioJsonResponse;

/** A request function answering by path (none: never answers); `calls` leaves out the server list. */
function fakeRequest(handlers: Record<string, Handler>) {
  const calls: string[] = [];
  const request: RequestRadioJson = async (text, { signal }) => {
    const url = new URL(text);
    if (url.pathname !== "/json/servers") calls.push(text);
    const handler = handlers[url.pathname] ?? handlers[url.pathname.replace(/[^/]+$/, "*")];
    if (!handler) return new Promise(() => undefined);
    return handler(url, signal);
  };
  return { request, calls };
}

const ok = (data: unknown, canCache = true): RadioJsonResponse => ({ data, canCache });

describe("server base rule", () => {
  it.each([
    ["de1.api.radio-browser.info", DE1],
    [" https://NL1.api.radio-browser.info/ ", "https://nl1.api.radio-browser.info"],
    ["http://de1.api.radio-browser.info", undefined],
    ["https://a.b.api.radio-browser.info", undefined],
    ["https://de_1.api.radio-browser.info", undefined],
    ["https://de1.api.radio-browser.info:8443", undefined],
    ["https://x@de1.api.radio-browser.info", undefined],
    ["https://de1.api.radio-browser.info/json", undefined],
    ["https://de1.api.radio-browser.info/?a", undefined],
    ["https://de1.api.radio-browser.info/#", undefined],
    ["https://evil.example/", undefined],
    ["", undefined],
  ])("%s → %s", (value, expected) => {
    expect(normalizeDirectoryServer(value)).toBe(expected);
  });
});

describe("server race", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("starts the next server after the hedge delay; the first answer wins and cancels the other", async () => {
    const signals: AbortSignal[] = [];
    const starts: Array<[string, number]> = [];
    const race = raceDirectoryServers(["a", "b", "c"], (base, timeoutMs, signal) => {
      signals.push(signal);
      starts.push([base, timeoutMs]);
      if (base === "a") return new Promise(() => undefined);
      return new Promise((resolve) => setTimeout(() => resolve(base), 200));
    });
    await vi.advanceTimersByTimeAsync(1299);
    expect(starts).toEqual([["a", 5500]]);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toEqual([
      ["a", 5500],
      ["b", 4200],
    ]);
    await vi.advanceTimersByTimeAsync(200);
    await expect(race).resolves.toEqual({ base: "b", value: "b" });
    expect(signals[0].aborted).toBe(true);
    expect(starts).toHaveLength(2);
  });

  it("a failure starts the next server at once; with all failed it fails with the last error", async () => {
    const starts: string[] = [];
    const race = raceDirectoryServers(["a", "b"], async (base) => {
      starts.push(base);
      throw new Error(`down ${base}`);
    });
    const outcome = race.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(0);
    expect(starts).toEqual(["a", "b"]);
    expect(await outcome).toBe("down b");
  });

  it("with 400 ms of budget left and nothing running it fails with the last error", async () => {
    const starts: string[] = [];
    const race = raceDirectoryServers(
      ["a", "b"],
      (base) => {
        starts.push(base);
        return new Promise((_, reject) => setTimeout(() => reject(new Error(`late ${base}`)), 5100));
      },
      { hedgeMs: 10_000 },
    );
    const outcome = race.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(5100);
    expect(await outcome).toBe("late a");
    expect(starts).toEqual(["a"]);
  });

  it("fails on the budget with the time-out text, and at once without candidates or with an aborted signal", async () => {
    const race = raceDirectoryServers(["a"], () => new Promise(() => undefined)).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(5500);
    expect(await race).toBe("电台目录请求超时");
    await expect(raceDirectoryServers([], async () => 1)).rejects.toThrow("没有可用的电台目录节点");
    const controller = new AbortController();
    controller.abort(new Error("gone"));
    await expect(raceDirectoryServers(["a"], async () => 1, { signal: controller.signal })).rejects.toThrow("gone");
  });
});

describe("directory records", () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    [
      "a private resolved address leaves the public one",
      { url_resolved: "http://192.168.1.10/x", url: "http://stream.example.com/x" },
      [{ url: "http://stream.example.com/x", isHls: false }],
    ],
    ["a station that failed its last check has no lines", { lastcheckok: 0 }, undefined],
    [
      "the same address twice is one line",
      { url_resolved: "http://a.example/x", url: " http://a.example/x " },
      [{ url: "http://a.example/x", isHls: false }],
    ],
    [
      "HLS by path, by format, by the station's flag on the first line only",
      { url_resolved: "https://a.example/live?format=M3U8", url: "https://b.example/live.M3U8", hls: 1 },
      [
        { url: "https://a.example/live?format=M3U8", isHls: true },
        { url: "https://b.example/live.M3U8", isHls: true },
      ],
    ],
    [
      "the station's HLS flag marks only the first line",
      { url_resolved: "https://a.example/one", url: "https://b.example/two", hls: 1 },
      [
        { url: "https://a.example/one", isHls: true },
        { url: "https://b.example/two", isHls: false },
      ],
    ],
    ["no name", { name: "  " }, undefined],
    ["a broken id", { stationuuid: "960e4c0b" }, undefined],
  ])("%s", (_name, patch, lines) => {
    expect(toRadioStation(raw(patch))?.streams).toEqual(lines);
  });

  it("builds the station record, refusing numbers that only look finite", () => {
    const { station } = toRadioStation(
      raw({ bitrate: JSON.parse("1e400"), votes: -1, geo_lat: 91, clicktrend: Number.NaN }),
    )!;
    expect(station).toEqual({
      platform: "radio-browser",
      id: UUID,
      title: "Radio One",
      artist: "Germany · german",
      album: "MP3",
      radioBrowser: {
        country: "Germany",
        countryCode: "DE",
        language: "german",
        tags: ["pop", "rock", "news"],
        codec: "MP3",
        bitrate: 0,
        clickCount: 9,
        clickTrend: 0,
        votes: 0,
        geoLong: 13.4,
      },
    });
  });

  it("writes the search parameters in the directory's order, leaving out empty ones", () => {
    expect(
      stationSearchPath(
        { query: "  jazz ", countryCode: " de ", language: "German", tag: "", bitrateMin: 128 },
        { offset: 40, limit: 40 },
      ),
    ).toBe(
      "/json/stations/search?hidebroken=true&name=jazz&countrycode=DE&language=german&bitrateMin=128&order=clickcount&reverse=true&offset=40&limit=40",
    );
    expect(stationSearchPath({ countryCode: "Germany" }, "explore")).toBe(
      "/json/stations/search?hidebroken=true&order=clickcount&reverse=true&limit=100",
    );
  });
});

describe("the directory client", () => {
  let now = 1_000_000;
  const clock = () => now;
  beforeEach(() => {
    now = 1_000_000;
  });

  function client(handlers: Record<string, Handler>, kv = memoryKv(), storage = memoryStorage()) {
    const fake = fakeRequest(handlers);
    const directory = new RadioBrowserDirectory({ request: fake.request, kv, storage, now: clock });
    return { directory, kv, storage, calls: fake.calls };
  }

  it.each([
    [7960, 40, 8000],
    [8000, 40, null],
    [0, 39, null],
  ])("searching at offset %i with %i results gives nextOffset %s", async (offset, count, next) => {
    const { directory } = client({ "/json/stations/search": () => ok(raws(count)) });
    const page = await directory.searchStations({}, offset);
    expect(page.nextOffset).toBe(next);
    expect(page.data).toHaveLength(count);
  });

  it("refuses an offset outside 0..8000", async () => {
    const { directory } = client({});
    await expect(directory.searchStations({}, 8001)).rejects.toThrow("Invalid station offset");
    await expect(directory.searchStations({}, 1.5)).rejects.toThrow("Invalid station offset");
  });

  it("leaves out stations without lines, takes the first of each id, and refuses a list of strangers", async () => {
    const list = [raw({ lastcheckok: 0 }), raw(), raw({ name: "copy" }), ...raws(2)];
    const { directory } = client({ "/json/stations/search": () => ok(list) });
    const page = await directory.getExploreStations({});
    expect(page.data.map((s) => s.title)).toEqual(["Radio One", "S0", "S1"]);
    const bad = client({ "/json/stations/search": () => ok([{ name: "no id" }]) });
    await expect(bad.directory.getExploreStations({})).rejects.toThrow("Invalid station list");
  });

  it("answers a fresh cached page without a request, a stale one through onCached, and the stale one when the refresh fails", async () => {
    let answer: () => RadioJsonResponse = () => ok(raws(3));
    const { directory, calls, kv } = client({ "/json/stations/search": () => answer() });
    await directory.getExploreStations({ countryCode: "DE" });
    expect(calls).toHaveLength(1);
    expect(typeof kv.data.get(PAGE_CACHE_KEY)).toBe("string");

    now += 60_000;
    const fresh = await directory.getExploreStations({ countryCode: "DE" });
    expect(calls).toHaveLength(1);
    expect(fresh.cachedAt).toBe(1_000_000);

    now += 15 * 60_000;
    answer = () => {
      throw new Error("offline");
    };
    const onCached = vi.fn();
    const stale = await directory.getExploreStations({ countryCode: "DE" }, { onCached });
    expect(onCached).toHaveBeenCalledWith(expect.objectContaining({ cachedAt: 1_000_000 }));
    expect(stale).toMatchObject({ refreshFailed: true, cachedAt: 1_000_000 });
    expect(stale.data).toHaveLength(3);

    // A new page life reads the stored cache, as after a restart without network.
    const again = client({ "/json/stations/search": () => answer() }, kv);
    const offline = await again.directory.getExploreStations({ countryCode: "DE" });
    expect(offline.refreshFailed).toBe(true);
    expect(offline.data.map((s) => s.id)).toEqual(stale.data.map((s) => s.id));
  });

  it("a no-store answer is not cached and removes an older entry of the same query", async () => {
    let canCache = true;
    const { directory, kv } = client({ "/json/stations/search": () => ok(raws(2), canCache) });
    await directory.getExploreStations({});
    await directory.getExploreStations({ tag: "jazz" });
    expect(parsePageCache(kv.data.get(PAGE_CACHE_KEY), now)).toHaveLength(2);
    canCache = false;
    await directory.getExploreStations({}, { force: true });
    expect(parsePageCache(kv.data.get(PAGE_CACHE_KEY), now)).toHaveLength(1);
    kv.set.mockClear();
    await directory.getExploreStations({ tag: "rock" });
    expect(kv.set).not.toHaveBeenCalled();
  });

  it("identical queries share one request", async () => {
    let release: (value: RadioJsonResponse) => void = () => undefined;
    const { directory, calls } = client({
      "/json/stations/search": () => new Promise<RadioJsonResponse>((resolve) => (release = resolve)),
    });
    const first = directory.getExploreStations({ query: "x" });
    const second = directory.getExploreStations({ query: "x" });
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    release(ok(raws(1)));
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(calls).toHaveLength(1);
  });

  it("remembers the winning server and ignores a stored one that breaks the rules", async () => {
    const storage = memoryStorage({
      "radioBrowser.lastServer": { baseUrl: "https://evil.example", expiresAt: now + 1000 },
    });
    const { directory, calls } = client(
      { "/json/stations/search": (url) => (url.origin === DE1 ? Promise.reject(new Error("down")) : ok(raws(1))) },
      memoryKv(),
      storage,
    );
    await directory.getExploreStations({});
    expect(calls.map((c) => new URL(c).origin)).toEqual([DE1, FI1]);
    expect(calls.some((c) => c.startsWith("https://evil.example"))).toBe(false);
    expect(storage.data.get("radioBrowser.lastServer")).toEqual({
      baseUrl: FI1,
      expiresAt: now + 24 * 3600_000,
    });
  });

  it("resolves stream lines once per five minutes and refuses a station without a playable line", async () => {
    const { directory, calls } = client({
      "/json/stations/byuuid/*": (url) =>
        url.pathname.endsWith(UUID)
          ? ok([raw()])
          : ok([raw({ stationuuid: url.pathname.split("/").pop(), lastcheckok: 0 })]),
    });
    const lines = await directory.resolveRadioStreams(UUID.toUpperCase());
    expect(lines.map((l) => l.url)).toEqual(["https://edge.example.com/one.mp3", "http://stream.example.com/one.mp3"]);
    await directory.resolveRadioStreams(UUID);
    expect(calls.filter((c) => c.includes("byuuid"))).toHaveLength(1);
    now += 5 * 60_000 + 1;
    await directory.resolveRadioStreams(UUID);
    expect(calls.filter((c) => c.includes("byuuid"))).toHaveLength(2);
    await expect(directory.resolveRadioStreams("not-a-uuid")).rejects.toThrow("Invalid station ID");
    await expect(directory.resolveRadioStreams("00000000-0000-4000-8000-000000000001")).rejects.toThrow(
      "No playable radio stream",
    );
  });

  it("loads facets, sorted and checked; a partial answer is not remembered", async () => {
    let languagesUp = false;
    const { directory, calls } = client({
      "/json/countries": () =>
        ok([
          { iso_3166_1: "de", name: "Germany", stationcount: 5 },
          { iso_3166_1: "CN", name: "China", stationcount: 9 },
          { iso_3166_1: "XYZ", name: "Nowhere", stationcount: 50 },
          { iso_3166_1: "FR", name: "France", stationcount: 0 },
        ]),
      "/json/languages": () =>
        languagesUp ? ok([{ name: "german", stationcount: 4 }]) : Promise.reject(new Error("down")),
    });
    const partial = await directory.getFacets();
    expect(partial).toEqual({
      countries: [
        { value: "CN", label: "China", count: 9 },
        { value: "DE", label: "Germany", count: 5 },
      ],
      languages: [],
      partial: true,
    });
    languagesUp = true;
    const full = await directory.getFacets();
    expect(full.partial).toBe(false);
    expect(full.languages).toEqual([{ value: "german", label: "german", count: 4 }]);
    const count = calls.length;
    await directory.getFacets();
    expect(calls.length).toBe(count);
  });
});

describe("the page cache text", () => {
  const entry = (n: number, savedAt: number, stations: number): RadioDirectoryCacheEntry => ({
    key: n.toString(16).padStart(64, "0"),
    savedAt,
    data: Array.from({ length: stations }, (_, i) =>
      browserStation(n * 10_000 + i, { title: `电台 ${"长".repeat(150)} ${i}` }),
    ),
    nextOffset: null,
  });

  it("keeps the newest entries that fit in 4 MiB of UTF-8 and drops the rest", () => {
    const now = 10_000_000;
    // Each entry is near 1 MiB of UTF-8, so only some of the 6 fit.
    const entries = [1, 2, 3, 4, 5, 6].map((n) => entry(n, now - n * 1000, 1200));
    const { text, kept } = serializePageCache(entries, now);
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(PAGE_CACHE_MAX_SIZE);
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.length).toBeLessThan(6);
    expect(kept.map((e) => e.savedAt)).toEqual([...kept.map((e) => e.savedAt)].sort((a, b) => b - a));
    expect(kept[0].savedAt).toBe(now - 1000);
    expect(parsePageCache(text, now).map((e) => e.key)).toEqual(kept.map((e) => e.key));
  });

  it("writes only the stored keys, in the stored order", () => {
    const now = 10_000_000;
    const withExtra = entry(1, now, 1);
    (withExtra.data[0] as unknown as Record<string, unknown>).url = "http://x";
    (withExtra as unknown as Record<string, unknown>).extra = 1;
    const { text } = serializePageCache([storedCacheEntry(withExtra)], now);
    const keys: string[] = [];
    JSON.parse(text, (key, value) => (key && !/^\d+$/.test(key) ? keys.push(key) : 0, value));
    expect(keys).toEqual([
      "key",
      "savedAt",
      "platform",
      "id",
      "title",
      "artist",
      "album",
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
      "radioBrowser",
      "data",
      "nextOffset",
    ]);
  });

  it("reads back only valid, unexpired entries", () => {
    const now = 10_000_000;
    const old = entry(2, now - 8 * 24 * 3600_000, 1);
    const broken = { ...entry(3, now, 1), nextOffset: 0 };
    const stored = JSON.stringify([entry(1, now, 1), old, broken]);
    expect(parsePageCache(stored, now).map((e) => e.key)).toEqual([entry(1, now, 1).key]);
    expect(parsePageCache("x".repeat(PAGE_CACHE_MAX_SIZE + 1), now)).toEqual([]);
    expect(parsePageCache(JSON.stringify(Array(25).fill(entry(1, now, 0))), now)).toEqual([]);
  });
});
