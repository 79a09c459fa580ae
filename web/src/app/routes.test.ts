import { beforeEach, describe, expect, it } from "vitest";
import {
  albumPath,
  artistPath,
  localSheetPath,
  musicSheetPath,
  normalizeStartupPage,
  searchPath,
  startupPath,
  toplistDetailPath,
  firstSegment,
} from "./routes";
import { addSearchHistory, readSearchHistory, withSearch } from "./search-history";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { migrateLegacyCurrentMusic } from "./legacy-current-music";

class MemoryStorage {
  data = new Map<string, string>();
  getItem = (key: string) => this.data.get(key) ?? null;
  setItem = (key: string, value: string) => void this.data.set(key, value);
  removeItem = (key: string) => void this.data.delete(key);
}
const storage = new MemoryStorage();
(globalThis as { localStorage?: unknown }).localStorage = storage;
beforeEach(() => storage.data.clear());

describe("path builders encode every parameter", () => {
  it.each([
    [searchPath("a b/c?"), "/search/a%20b%2Fc%3F"],
    [localSheetPath("favorite"), "/local-sheet/favorite"],
    [musicSheetPath("QQ音乐", "1/2"), "/musicsheet/QQ%E9%9F%B3%E4%B9%90/1%2F2"],
    [albumPath("k", "#1"), "/album/k/%231"],
    [artistPath("本地", "x"), "/artist/%E6%9C%AC%E5%9C%B0/x"],
    [toplistDetailPath("a&b"), "/toplist-detail/a%26b"],
  ])("%s", (built, expected) => expect(built).toBe(expected));

  it("first segment of a path", () => {
    expect(firstSegment("/radio")).toBe("radio");
    expect(firstSegment("/local-sheet/favorite")).toBe("local-sheet");
    expect(firstSegment("/")).toBe("");
  });
});

describe("start page", () => {
  it.each([
    ["favorite", "/local-sheet/favorite"],
    ["local-music", "/local-music"],
    ["recently-played", "/recently-played"],
    ["toplist", "/toplist"],
    ["recommend-sheets", "/recommend-sheets"],
    ["netease-recommend", "/netease-recommend"],
    ["radio", "/radio"],
    ["setting", "/local-sheet/favorite"],
    [undefined, "/local-sheet/favorite"],
    [42, "/local-sheet/favorite"],
  ])("%s opens %s", (value, path) => expect(startupPath(value)).toBe(path));

  it("an unknown value counts as the favourites sheet", () => expect(normalizeStartupPage("nope")).toBe("favorite"));
});

describe("search history", () => {
  it.each([
    ["trims and puts first", ["b"], "  a  ", 30, ["a", "b"]],
    ["moves an existing entry to the front without a duplicate", ["a", "b", "c"], "c", 30, ["c", "a", "b"]],
    ["blank leaves it unchanged", ["a"], "   ", 30, ["a"]],
    ["keeps the limit", ["a", "b", "c"], "d", 3, ["d", "a", "b"]],
    ["a broken limit falls back to 30", [], "x", Number.NaN, ["x"]],
  ])("%s", (_name, before, text, limit, after) =>
    expect(withSearch(before as string[], text as string, limit as number)).toEqual(after),
  );

  it("the 31st distinct search with the default limit drops the oldest, and the list persists", () => {
    for (let i = 1; i <= 31; i += 1) addSearchHistory(`q${i}`, 30);
    const history = readSearchHistory();
    expect(history).toHaveLength(30);
    expect(history[0]).toBe("q31");
    expect(history).not.toContain("q1");
  });

  it("unreadable history counts as empty", () => {
    storage.setItem(LOCAL_KEYS.searchHistory, "{not json");
    expect(readSearchHistory()).toEqual([]);
    storage.setItem(LOCAL_KEYS.searchHistory, JSON.stringify({ a: 1 }));
    expect(readSearchHistory()).toEqual([]);
  });
});

describe("legacy current track", () => {
  it("moves to the new key only when that key is empty, and the old key always goes", () => {
    storage.setItem("currentMusic", JSON.stringify({ id: "1" }));
    migrateLegacyCurrentMusic(storage);
    expect(JSON.parse(storage.getItem("player.currentMusic")!)).toEqual({ id: "1" });
    storage.setItem("currentMusic", JSON.stringify({ id: "2" }));
    migrateLegacyCurrentMusic(storage);
    expect(JSON.parse(storage.getItem("player.currentMusic")!)).toEqual({ id: "1" });
    storage.setItem("currentMusic", "{broken");
    migrateLegacyCurrentMusic(storage);
    expect(storage.getItem("currentMusic")).toBeNull();
  });
});
