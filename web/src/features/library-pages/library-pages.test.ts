// The library pages' list logic: sheet search, drag-sort order and the
// recently played list, and a folder's song order.
import { createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { filterSongs } from "@/shared/music/song-filter";
import { albumSongs, folderSongs } from "./local-music-groups";
import { reorderAfterDrag } from "./song-lists";
import { RECENTLY_PLAYED_KEY, RecentlyPlayedList } from "./recently-played";

const song = (id: string | number, title = `t${id}`, artist = "", album = "", platform = "本地"): MusicItem =>
  ({ platform, id, title, artist, album }) as MusicItem;

describe("filterSongs", () => {
  const list = [
    song(1, "Blue Sky", "Ann", "Days"),
    song(2, "red", "Bob", "Nights"),
    song(3, "Green", "", "blue notes"),
  ];
  it.each([
    ["", {}, [1, 2, 3]],
    ["  blue ", {}, [1, 3]],
    ["BOB", {}, [2]],
    ["blue", { caseSensitive: true }, [3]],
    ["Blue", { caseSensitive: true }, [1]],
    ["blue", { fields: ["title", "artist"] as const }, [1]],
    ["sky ann", {}, []],
  ])("%j %j", (text, options, ids) => {
    expect(filterSongs(list, text, options).map((item) => item.id)).toEqual(ids);
  });
});

describe("reorderAfterDrag", () => {
  const rows = ["r0", "r1", "r2", "r3", "r4", "r5", "r6"];
  it.each([
    ["rows 5 and 6 onto row 2 go before it", [5, 6], 2, ["r0", "r1", "r5", "r6", "r2", "r3", "r4"]],
    ["row 1 onto row 4 goes after it", [1], 4, ["r0", "r2", "r3", "r4", "r1", "r5", "r6"]],
    ["rows around the target (1, 5) onto 3 go after it", [1, 5], 3, ["r0", "r2", "r3", "r1", "r5", "r4", "r6"]],
    ["target among the dragged rows", [2, 3], 3, ["r0", "r1", "r4", "r2", "r3", "r5", "r6"]],
    ["target among the dragged rows near the end", [5, 6], 6, ["r0", "r1", "r2", "r3", "r4", "r5", "r6"]],
  ])("%s", (_name, dragged, target, expected) => {
    expect(reorderAfterDrag(rows, dragged, target)).toEqual(expected);
  });
});

function memoryStorage(initial?: unknown) {
  const data = new Map<string, unknown>(initial === undefined ? [] : [[RECENTLY_PLAYED_KEY, initial]]);
  return {
    data,
    get: vi.fn(async (key: string): Promise<unknown> => data.get(key)),
    set: vi.fn(async (key: string, value: unknown) => void data.set(key, value)),
    remove: vi.fn(async (key: string) => void data.delete(key)),
  };
}

describe("RecentlyPlayedList", () => {
  const make = (storage = memoryStorage()) => ({
    storage,
    list: new RecentlyPlayedList(storage, createStore(), vi.fn()),
  });

  it("puts the newest first without repeats and persists the whole list", async () => {
    const { storage, list } = make(memoryStorage([song("B")]));
    await list.add(song("A"));
    await list.add(song(7));
    await list.add(song("A"));
    await list.add(song("7"));
    expect(list.list().map((item) => item.id)).toEqual(["7", "A", "B"]);
    expect((storage.data.get(RECENTLY_PLAYED_KEY) as MusicItem[]).map((item) => item.id)).toEqual(["7", "A", "B"]);
  });

  it("keeps at most 500 entries, dropping the oldest", async () => {
    const full = Array.from({ length: 500 }, (_, i) => song(i));
    const { list } = make(memoryStorage(full));
    await list.add(song("new"));
    expect(list.list()).toHaveLength(500);
    expect(list.list()[0].id).toBe("new");
    expect(list.list().at(-1)!.id).toBe(498);
  });

  it.each([[song(0)], [song("")], [song(1, "x", "", "", "")]])(
    "ignores an item without id or platform: %j",
    async (item) => {
      const { storage, list } = make();
      await list.add(item);
      expect(list.list()).toEqual([]);
      expect(storage.set).not.toHaveBeenCalled();
    },
  );

  it("removes every copy of the given songs and clears by deleting the key", async () => {
    const { storage, list } = make(memoryStorage([song(1), song(2, "x", "", "", "wy"), song(3)]));
    await list.remove([song("1"), song(3)]);
    expect(list.list().map((item) => item.id)).toEqual([2]);
    await list.clear();
    expect(list.list()).toEqual([]);
    expect(storage.data.has(RECENTLY_PLAYED_KEY)).toBe(false);
  });

  it("tries the load again after a failed read and keeps memory on a failed write", async () => {
    const storage = memoryStorage([song(9)]);
    storage.get.mockRejectedValueOnce(new Error("db"));
    storage.set.mockRejectedValueOnce(new Error("full"));
    const warn = vi.fn();
    const list = new RecentlyPlayedList(storage, createStore(), warn);
    await list.load();
    expect(list.list()).toEqual([]);
    await list.add(song(1));
    await Promise.resolve();
    expect(list.list().map((item) => item.id)).toEqual([1, 9]);
    expect(warn.mock.calls.map(([message]) => message)).toEqual([
      "[recentlyPlayed] Failed to load from IndexedDB",
      "[recentlyPlayed] Failed to persist after add",
    ]);
  });
});

describe("folderSongs", () => {
  it("lists one folder's songs by file name, numbers in numeric order, not by title", () => {
    const file = (id: string, title: string, localPath: string, folder: string) =>
      ({ platform: "本地", id, title, artist: "", album: "", localPath, folder }) as unknown as MusicItem;
    const items = [
      file("1", "Alpha", "/m/Rock/10 last.mp3", "/m/Rock"),
      file("2", "Zulu", "/m/Rock/2 second.mp3", "/m/Rock"),
      file("3", "Mike", "/m/Jazz/1 other.mp3", "/m/Jazz"),
      file("4", "Bravo", "/m/Rock/1 first.mp3", "/m/Rock"),
    ];
    expect(folderSongs(items, "/m/Rock").map((item) => item.title)).toEqual(["Bravo", "Zulu", "Alpha"]);
  });
});

describe("albumSongs", () => {
  it("lists one album by disc, then track, then title; unnumbered songs after the numbered ones of the first disc", () => {
    const track = (
      title: string,
      album: string,
      artist: string,
      numbers: { discNumber?: number | null; trackNumber?: number | null },
    ) => ({ platform: "本地", id: title, title, artist, album, ...numbers }) as unknown as MusicItem;
    const items = [
      track("d2t1", "Live", "Ann", { discNumber: 2, trackNumber: 1 }),
      track("d1t10", "Live", "Ann", { discNumber: 1, trackNumber: 10 }),
      track("no numbers b", "Live", "Ann", {}),
      track("t2 no disc", "Live", "Ann", { trackNumber: 2 }),
      track("d1t1", "Live", "Ann", { discNumber: 1, trackNumber: 1 }),
      track("no numbers a", "Live", "Ann", { discNumber: null, trackNumber: null }),
      track("other artist", "Live", "Bob", { discNumber: 1, trackNumber: 1 }),
      track("other album", "Studio", "Ann", { discNumber: 1, trackNumber: 1 }),
    ];
    expect(albumSongs(items, "Live", "Ann").map((item) => item.title)).toEqual([
      "d1t1",
      "t2 no disc",
      "d1t10",
      "no numbers a",
      "no numbers b",
      "d2t1",
    ]);
  });
});
