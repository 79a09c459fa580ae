import { createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { RadioFavorites, moveLegacyRadioFavorites, type LegacyRadioSource } from "./favorites";
import { RadioHistory } from "./history";
import type { RadioKv } from "./list-store";
import { browserStation, domesticStation } from "./test-stations";

/** An in-memory key-value store; `failNext` makes the next write or read throw. */
function memoryKv(initial: Record<string, unknown> = {}) {
  const data = new Map<string, unknown>(Object.entries(initial));
  const fail = { get: 0, set: 0 };
  const failure = () => Object.assign(new Error("quota exceeded with private data"), { name: "QuotaExceededError" });
  const kv: RadioKv & { data: Map<string, unknown>; fail: typeof fail } = {
    data,
    fail,
    async get(key) {
      if (fail.get > 0 && fail.get--) throw failure();
      return structuredClone(data.get(key));
    },
    async set(key, value) {
      if (fail.set > 0 && fail.set--) throw failure();
      data.set(key, structuredClone(value));
    },
    async setMany(entries, deletes = []) {
      if (fail.set > 0 && fail.set--) throw failure();
      for (const [key, value] of entries) data.set(key, structuredClone(value));
      for (const key of deletes) data.delete(key);
    },
    async remove(key) {
      data.delete(key);
    },
  };
  return kv;
}

const ids = (list: unknown) => (list as Array<{ id: string }>).map((s) => s.id);

function favorites(kv: RadioKv, legacy?: LegacyRadioSource) {
  const warn = vi.fn();
  return { favs: new RadioFavorites({ kv, legacy, warn, store: createStore() }), warn };
}

describe("radio favourites", () => {
  it("two fast toggles of one station add it and then remove it", async () => {
    const kv = memoryKv();
    const { favs } = favorites(kv);
    const a = browserStation(1);
    await Promise.all([favs.toggleRadioFavorite(a), favs.toggleRadioFavorite(a)]);
    expect(kv.data.get("globalRadioFavorites")).toEqual([]);
    await favs.toggleRadioFavorite(a);
    expect(ids(kv.data.get("globalRadioFavorites"))).toEqual([a.id]);
    expect(favs.isRadioFavorite({ platform: a.platform, id: a.id })).toBe(true);
  });

  it("removes a favourite given only its platform and id, and completes a bare item through the fetch", async () => {
    const a = browserStation(1);
    const b = domesticStation(9);
    const kv = memoryKv({ globalRadioFavorites: [a] });
    const { favs } = favorites(kv);
    await favs.toggleRadioFavorite({ platform: a.platform, id: a.id });
    expect(kv.data.get("globalRadioFavorites")).toEqual([]);
    await favs.toggleRadioFavorite({ platform: b.platform, id: b.id }, async () => ({ ...b, url: "x" }));
    expect(kv.data.get("domesticRadioFavorites")).toEqual([domesticStation(9)]);
  });

  it.each<[string, (() => unknown) | undefined]>([
    ["no fetch", undefined],
    ["a fetch that fails", () => Promise.reject(new TypeError("offline"))],
    ["a fetch of another station", () => domesticStation(8)],
    ["a fetch of an invalid record", () => ({ ...domesticStation(9), radioBrowser: { bitrate: Infinity } })],
  ])("a bare item with %s changes nothing and logs the warning", async (_name, fetch) => {
    const kv = memoryKv();
    const { favs, warn } = favorites(kv);
    await favs.toggleRadioFavorite({ platform: "radio-domestic", id: "qtfm:9" }, fetch);
    expect(kv.data.has("domesticRadioFavorites")).toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("[radioFavorites] 访问本机电台收藏失败");
  });

  it("logs a store failure by its name only, keeps the list, and the next toggle works", async () => {
    const kv = memoryKv();
    const { favs, warn } = favorites(kv);
    kv.fail.set = 1;
    await favs.toggleRadioFavorite(browserStation(1));
    expect(warn).toHaveBeenCalledWith("[radioFavorites] 访问本机电台收藏失败", "QuotaExceededError");
    expect(favs.list("radio-browser").current()).toEqual([]);
    await favs.toggleRadioFavorite(browserStation(2));
    expect(ids(kv.data.get("globalRadioFavorites"))).toEqual([browserStation(2).id]);
  });

  it("drops invalid stored entries on load and tries a failed read again", async () => {
    const kv = memoryKv({ globalRadioFavorites: [browserStation(1), { id: "junk" }, browserStation(1)] });
    const { favs } = favorites(kv);
    kv.fail.get = 1;
    await favs.load("radio-browser");
    expect(favs.list("radio-browser").current()).toEqual([]);
    await favs.load("radio-browser");
    expect(ids(favs.list("radio-browser").current())).toEqual([browserStation(1).id]);
  });

  it("tells subscribers of changes to either list", async () => {
    const { favs } = favorites(memoryKv());
    const heard = vi.fn();
    const off = favs.subscribeRadioFavorites(heard);
    await favs.toggleRadioFavorite(browserStation(1));
    await favs.toggleRadioFavorite(domesticStation(1));
    expect(heard.mock.calls.length).toBeGreaterThanOrEqual(2);
    off();
    heard.mockClear();
    await favs.toggleRadioFavorite(domesticStation(2));
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("moving radio favourites out of the music sheets", () => {
  function legacySource(relations: Array<{ platform: string; musicId: string; item: unknown }>, sheet = true) {
    return {
      takeLegacyRadioRelations: vi.fn(async () => ({
        relations: relations.map(({ item, ...relation }) => ({ relation, item })),
        hasLegacySheet: sheet,
      })),
      dropLegacyRadio: vi.fn(async () => undefined),
    };
  }

  it("appends valid matching stations to their lists with the mark, in one write, then drops them", async () => {
    const kept = browserStation(1);
    const kv = memoryKv({ globalRadioFavorites: [kept] });
    const setMany = vi.spyOn(kv, "setMany");
    const source = legacySource([
      { platform: "radio-browser", musicId: browserStation(2).id, item: browserStation(2) },
      { platform: "radio-browser", musicId: kept.id, item: kept },
      { platform: "radio-domestic", musicId: "qtfm:3", item: domesticStation(3) },
      { platform: "radio-domestic", musicId: "qtfm:4", item: domesticStation(5) },
      { platform: "radio-domestic", musicId: "qtfm:6", item: null },
    ]);
    const { favs } = favorites(kv, source);
    await favs.load("radio-domestic");
    expect(setMany).toHaveBeenCalledTimes(1);
    expect(ids(kv.data.get("globalRadioFavorites"))).toEqual([kept.id, browserStation(2).id]);
    expect(ids(kv.data.get("domesticRadioFavorites"))).toEqual(["qtfm:3"]);
    expect(kv.data.get("radioFavoritesMigrated")).toBe(true);
    expect(source.dropLegacyRadio).toHaveBeenCalledTimes(1);
    expect(ids(favs.list("radio-domestic").current())).toEqual(["qtfm:3"]);
  });

  it("only drops the entries when the move was already made, and does nothing without any", async () => {
    const kv = memoryKv({ radioFavoritesMigrated: true });
    const source = legacySource([
      { platform: "radio-browser", musicId: browserStation(2).id, item: browserStation(2) },
    ]);
    await moveLegacyRadioFavorites(source, kv);
    expect(kv.data.has("globalRadioFavorites")).toBe(false);
    expect(source.dropLegacyRadio).toHaveBeenCalledTimes(1);
    const none = legacySource([], false);
    await moveLegacyRadioFavorites(none, kv);
    expect(none.dropLegacyRadio).not.toHaveBeenCalled();
  });

  it("a failed write leaves the sheets alone and is tried again at the next load", async () => {
    const kv = memoryKv();
    const source = legacySource([
      { platform: "radio-browser", musicId: browserStation(2).id, item: browserStation(2) },
    ]);
    const { favs, warn } = favorites(kv, source);
    kv.fail.set = 1;
    await favs.load("radio-browser");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(source.dropLegacyRadio).not.toHaveBeenCalled();
    await favs.load("radio-browser");
    expect(ids(favs.list("radio-browser").current())).toEqual([browserStation(2).id]);
    expect(source.dropLegacyRadio).toHaveBeenCalledTimes(1);
  });
});

describe("radio listening history", () => {
  it("keeps the newest 200 and moves a replayed station to the front", async () => {
    const full = Array.from({ length: 200 }, (_, i) => browserStation(i + 1));
    const kv = memoryKv({ globalRadioHistory: full });
    const history = new RadioHistory({ kv, warn: vi.fn(), store: createStore() });
    await history.addRadioHistory(browserStation(500));
    let stored = ids(kv.data.get("globalRadioHistory"));
    expect(stored).toHaveLength(200);
    expect(stored[0]).toBe(browserStation(500).id);
    expect(stored).not.toContain(browserStation(200).id);
    await history.addRadioHistory(browserStation(50));
    stored = ids(kv.data.get("globalRadioHistory"));
    expect(stored.slice(0, 2)).toEqual([browserStation(50).id, browserStation(500).id]);
    expect(stored.filter((id) => id === browserStation(50).id)).toHaveLength(1);
    await history.addRadioHistory({ ...browserStation(7), title: "" });
    expect(ids(kv.data.get("globalRadioHistory"))[0]).toBe(browserStation(50).id);
  });

  it("splits the combined history once, keeping a key that already exists", async () => {
    const kv = memoryKv({
      radioHistory: [browserStation(1), domesticStation(2), { bad: true }, browserStation(3)],
      domesticRadioHistory: [domesticStation(7)],
    });
    const history = new RadioHistory({ kv, warn: vi.fn(), store: createStore() });
    await history.load("radio-browser");
    expect(kv.data.has("radioHistory")).toBe(false);
    expect(ids(kv.data.get("globalRadioHistory"))).toEqual([browserStation(1).id, browserStation(3).id]);
    expect(ids(kv.data.get("domesticRadioHistory"))).toEqual(["qtfm:7"]);
  });

  it("removes one station and clears a platform", async () => {
    const kv = memoryKv({
      globalRadioHistory: [browserStation(1), browserStation(2)],
      domesticRadioHistory: [domesticStation(1)],
    });
    const history = new RadioHistory({ kv, warn: vi.fn(), store: createStore() });
    await history.removeRadioHistory(browserStation(1));
    expect(ids(kv.data.get("globalRadioHistory"))).toEqual([browserStation(2).id]);
    await history.clearRadioHistory("radio-domestic");
    expect(kv.data.get("domesticRadioHistory")).toEqual([]);
  });
});
