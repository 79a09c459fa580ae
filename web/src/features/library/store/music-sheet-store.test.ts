import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { join } from "node:path";
import { writeFile } from "node:fs/promises";
import { DATA_FILE_NOT_SAVED, JsonFileStore } from "@/shared/store/json-file-store";
import { fileStore, nodeFiles } from "@/testing/node-files";
import { setListenerFailureSink } from "@/shared/infra/listeners";
import { makeTempDir } from "@/testing/temp-dir";
import type { MusicItem } from "@/shared/music/records";
import type { ImportedSheet, MusicSheetFile } from "../model/sheet-types";
import {
  CANNOT_DELETE_FAVORITE,
  CANNOT_DELETE_SYSTEM,
  CANNOT_UPDATE_SYSTEM,
  MusicSheetStore,
  SHEET_LIMIT_MESSAGE,
  SHEETS_CHANGED_DURING_SYNC,
  defaultMusicSheetFile,
} from "./music-sheet-store";

const song = (id: string | number, extra: Partial<MusicItem> = {}): MusicItem => ({
  platform: "qq",
  id: id as string, // sources may hand numbers; the stores compare as text
  title: `t${id}`,
  artist: "a",
  album: "b",
  duration: 100,
  artwork: null,
  ...extra,
});

let dir: string;
let cleanup: () => Promise<void>;
let file: JsonFileStore<MusicSheetFile>;
let store: MusicSheetStore;

function openStore(): MusicSheetStore {
  file = fileStore(join(dir, "qirvo-player-data", "music-sheet.json"), () => defaultMusicSheetFile());
  return new MusicSheetStore(file);
}

beforeEach(async () => {
  ({ dir, cleanup } = await makeTempDir());
  store = openStore();
});
afterEach(async () => {
  store.dispose();
  vi.useRealTimers();
  await cleanup();
});

async function ids(sheetId: string): Promise<string[]> {
  return ((await store.getSheetDetail(sheetId))?.musicList ?? []).map((m) => m.id);
}
function sortOrders(sheetId: string): Record<string, number> {
  return Object.fromEntries(
    file
      .get()
      .relations.filter((r) => r.sheetId === sheetId)
      .map((r) => [r.musicId, r.sortOrder]),
  );
}

describe("sheets and ids", () => {
  it("a fresh document holds the three fixed sheets and lists only the favourites", async () => {
    const sheets = await store.getAllSheets();
    expect(sheets.map((s) => [s.id, s.title, s.worksNum])).toEqual([["favorite", "默认收藏", 0]]);
    expect(file.get().sheets.map((s) => [s.id, s.type, s.sortOrder])).toEqual([
      ["favorite", "user", -1],
      ["__play_queue__", "system", -999],
      ["__downloaded__", "system", -998],
    ]);
  });

  it("fills in missing fixed sheets and survives a malformed document", async () => {
    const path = join(dir, "broken.json");
    await writeFile(
      path,
      JSON.stringify({
        sheets: "nope",
        relations: [{ sheetId: "favorite", platform: "qq", musicId: 7, sortOrder: 0, addedAt: 1 }],
        items: [],
      }),
    );
    const broken = fileStore<MusicSheetFile>(path, () => defaultMusicSheetFile());
    const s = new MusicSheetStore(broken);
    const detail = await s.getSheetDetail("favorite");
    expect(detail?.musicList).toEqual([]); // relation kept, its item is missing
    expect(broken.get().relations[0].musicId).toBe("7");
    expect((await s.getAllSheets()).map((x) => x.id)).toEqual(["favorite"]);
    s.dispose();
  });

  it("creates sheets with 21-character ids, sorted by sortOrder then newest first", async () => {
    let clock = 1000;
    store = new MusicSheetStore(file, { now: () => clock++ });
    const a = await store.createSheet({ title: "A" });
    const b = await store.createSheet({ title: "B", description: "d" });
    expect(a.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(a.id).not.toBe(b.id);
    expect(b).toMatchObject({
      type: "user",
      sortOrder: 0,
      artwork: null,
      description: "d",
      folderPath: null,
      worksNum: 0,
      latestArtwork: null,
    });
    expect((await store.getAllSheets()).map((s) => s.title)).toEqual(["默认收藏", "B", "A"]);
  });

  it.each([
    ["favorite", CANNOT_DELETE_FAVORITE],
    ["__play_queue__", CANNOT_DELETE_SYSTEM],
    ["__downloaded__", CANNOT_DELETE_SYSTEM],
    ["__radio_favorite__", CANNOT_DELETE_SYSTEM],
  ])("refuses to delete %s", async (id, message) => {
    await expect(store.deleteSheet(id)).rejects.toThrow(message);
    expect(file.get().sheets).toHaveLength(3);
  });

  it("updates only given fields and refuses system sheets", async () => {
    const a = await store.createSheet({ title: "A" });
    await store.updateSheet({ id: a.id, title: null, description: "new" });
    expect(await store.getSheetDetail(a.id)).toMatchObject({ title: "A", description: "new" });
    await store.updateSheet({ id: "favorite", title: "我喜欢" });
    expect((await store.getAllSheets())[0].title).toBe("我喜欢");
    await expect(store.updateSheet({ id: "__play_queue__", title: "x" })).rejects.toThrow(CANNOT_UPDATE_SYSTEM);
    await expect(store.updateSheet({ id: "nope", title: "x" })).resolves.toBeUndefined();
  });

  it("deleting a sheet removes its relations", async () => {
    const a = await store.createSheet({ title: "A" });
    await store.addMusic(a.id, [song(1)]);
    await store.deleteSheet(a.id);
    expect(file.get().relations.filter((r) => r.sheetId === a.id)).toEqual([]);
    expect(await store.getSheetDetail(a.id)).toBeNull();
  });
});

describe("adding and removing songs", () => {
  it.each([
    {
      name: "new songs go before older ones in the given order",
      existing: [
        ["x", 5],
        ["y", 9],
      ] as Array<[string, number]>,
      add: ["A", "B"],
      result: { added: 2, truncated: 0 },
      orders: { A: 3, B: 4, x: 5, y: 9 },
      list: ["A", "B", "x", "y"],
    },
    {
      name: "a duplicate in the list and a song already related are skipped, their numbers left free",
      existing: [["B", 0]] as Array<[string, number]>,
      add: ["A", "A", "B"],
      result: { added: 3, truncated: 0 },
      orders: { A: -3, B: 0 },
      list: ["A", "B"],
    },
    {
      name: "ids compare as text",
      existing: [["7", 0]] as Array<[string, number]>,
      add: [7 as unknown as string],
      result: { added: 1, truncated: 0 },
      orders: { "7": 0 },
      list: ["7"],
    },
  ])("$name", async ({ existing, add, result, orders, list }) => {
    const doc = await store.getAllSheets().then(() => file.get());
    for (const [id, sortOrder] of existing) {
      doc.items[`qq\u0000${id}`] = {
        platform: "qq",
        id,
        title: id,
        artist: "",
        album: "",
        duration: null,
        artwork: null,
        raw: null,
      };
      doc.relations.push({ sheetId: "favorite", platform: "qq", musicId: id, sortOrder, addedAt: 1 });
    }
    expect(
      await store.addMusic(
        "favorite",
        add.map((id) => song(id)),
      ),
    ).toEqual(result);
    expect(sortOrders("favorite")).toEqual(orders);
    expect(await ids("favorite")).toEqual(list);
  });

  it("keeps at most the sheet limit of songs per sheet", async () => {
    const small = new MusicSheetStore(file, { maxSheetSize: 5 });
    const many = Array.from({ length: 4 }, (_, i) => song(`s${i}`));
    expect(await small.addMusic("favorite", many)).toEqual({ added: 4, truncated: 0 });
    expect(await small.addMusic("favorite", [song("n1"), song("n2"), song("n3")])).toEqual({ added: 1, truncated: 2 });
    await expect(small.addMusic("favorite", [song("n4")])).rejects.toThrow("歌单歌曲数量已达上限（5）");
    expect((await small.getSheetDetail("favorite"))?.worksNum).toBe(5);
    // The real limit's text, as the user sees it.
    expect(SHEET_LIMIT_MESSAGE).toBe("歌单歌曲数量已达上限（100000）");
  });

  it("ignores radio stations and refuses a sheet that does not exist", async () => {
    const radio = {
      platform: "radio-browser",
      id: "r1",
      title: "R",
      artist: "",
      album: "",
      duration: null,
      artwork: null,
    };
    expect(await store.addMusic("favorite", [radio])).toEqual({ added: 0, truncated: 0 });
    expect(await store.addMusic("__radio_favorite__", [song(1)])).toEqual({ added: 0, truncated: 0 });
    expect(file.get().relations).toEqual([]);
    await expect(store.addMusic("no-such-sheet", [song(1)])).rejects.toThrow("歌单不存在");
  });

  it("stores the full item once and keeps its raw text when a slim form comes later", async () => {
    const full = song(1, { url: "http://x/1.mp3", artwork: "http://x/1.jpg" });
    await store.addMusic("favorite", [full]);
    const slim = {
      platform: "qq",
      id: "1",
      title: "renamed",
      artist: "",
      album: "",
      duration: null,
      artwork: null,
      $slim: true,
    };
    const a = await store.createSheet({ title: "A" });
    await store.addMusic(a.id, [slim]);
    expect(await store.getRawMusicItem("qq", 1)).toEqual(full);
    expect(file.get().items["qq\u00001"]).toMatchObject({ title: "renamed", artwork: "http://x/1.jpg" });
    expect(
      await store.getRawMusicItems([
        { platform: "qq", id: "1" },
        { platform: "qq", id: "404" },
      ]),
    ).toEqual([full]);
  });

  it("removeFromAllSheets leaves the play queue but empties the downloaded list", async () => {
    const a = await store.createSheet({ title: "A" });
    await store.addMusic(a.id, [song(1)]);
    await store.addMusic("favorite", [song(1)]);
    await store.addMusicToDownloaded(song(1));
    await store.playQueueSet([song(1), song(2)]);
    await store.removeFromAllSheets([{ platform: "qq", id: 1 }]);
    expect(await ids(a.id)).toEqual([]);
    expect(await ids("favorite")).toEqual([]);
    expect(await ids("__downloaded__")).toEqual([]);
    expect((await store.playQueueGetAll()).map((m) => m.id)).toEqual(["1", "2"]);
  });

  it("purges songs no sheet refers to five seconds after the first removal", async () => {
    vi.useFakeTimers();
    await store.addMusic("favorite", [song(1), song(2)]);
    await store.removeMusic("favorite", [{ platform: "qq", id: "1" }]);
    await vi.advanceTimersByTimeAsync(4_000);
    await store.clearSheet("nothing"); // a later request does not restart the timer
    expect(Object.keys(file.get().items)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(Object.keys(file.get().items)).toEqual(["qq\u00002"]);
  });

  it("reorders only the listed songs", async () => {
    await store.addMusic("favorite", [song(1), song(2), song(3)]);
    await store.updateMusicOrder("favorite", [song(3), song(1)]);
    expect(sortOrders("favorite")).toEqual({ "3": 0, "1": 1, "2": -2 });
    expect(await ids("favorite")).toEqual(["2", "3", "1"]);
  });

  it("a sheet opened again shows every change made since, and no caller's edit of its list", async () => {
    const { id } = await store.createSheet({ title: "x" });
    await store.addMusic(id, [song(1), song(2), song(3)]);
    const first = await store.getSheetDetail(id);
    first!.musicList.pop();
    expect(await ids(id)).toEqual(["1", "2", "3"]);
    const changes: Array<() => Promise<unknown>> = [
      () => store.updateMusicOrder(id, [song(3), song(2), song(1)]),
      () => store.removeMusic(id, [song(2)]),
      () => store.addMusic(id, [song(4, { title: "new" })]),
      () => store.removeFromAllSheets([song(1)]),
      () => store.updateSheet({ id, title: "y" }),
    ];
    for (const change of changes) await change();
    const detail = await store.getSheetDetail(id);
    expect([detail!.title, detail!.worksNum, detail!.musicList.map((m) => [m.id, m.title])]).toEqual([
      "y",
      2,
      [
        ["4", "new"],
        ["3", "t3"],
      ],
    ]);
  });
});

describe("legacy radio favourites", () => {
  it("are hidden from views and counts and survive removals", async () => {
    await store.addMusic("favorite", [song(1)]);
    const doc = file.get();
    doc.items["radio-browser\u0000r1"] = {
      platform: "radio-browser",
      id: "r1",
      title: "R",
      artist: "",
      album: "",
      duration: null,
      artwork: "http://r/a.png",
      raw: "{}",
    };
    doc.relations.push({
      sheetId: "favorite",
      platform: "radio-browser",
      musicId: "r1",
      sortOrder: -50,
      addedAt: 9e15,
    });
    const detail = await store.getSheetDetail("favorite");
    expect(detail?.musicList.map((m) => m.id)).toEqual(["1"]);
    expect(detail?.worksNum).toBe(1);
    expect(detail?.latestArtwork).toBeNull();
    const favorites = (await store.getSheetsExport()).find((s) => s.id === "favorite");
    expect(favorites?.keys).toEqual([{ platform: "qq", id: "1" }]);
    expect(favorites?.texts.map((t) => (JSON.parse(t) as MusicItem).id)).toEqual([1]);
    await store.clearSheet("favorite");
    await store.removeFromAllSheets([{ platform: "radio-browser", id: "r1" }]);
    expect(doc.relations.map((r) => r.musicId)).toEqual(["r1"]);
    const legacy = await store.takeLegacyRadioRelations();
    expect(legacy.relations.map((l) => l.relation.musicId)).toEqual(["r1"]);
    await store.dropLegacyRadio();
    expect(doc.relations).toEqual([]);
    expect(doc.items["radio-browser\u0000r1"]).toBeUndefined();
  });
});

describe("stored play queue", () => {
  it.each([
    { name: "insert past the end goes last", queue: ["a", "b", "c"], add: ["C"], at: 10, result: ["a", "b", "c", "C"] },
    { name: "insert at the front", queue: ["a", "b"], add: ["x", "y"], at: 0, result: ["x", "y", "a", "b"] },
    {
      name: "a queued song moves instead of doubling",
      queue: ["a", "b", "c"],
      add: ["a"],
      at: 1,
      result: ["b", "a", "c"],
    },
    { name: "a negative index counts as the front", queue: ["a"], add: ["b"], at: -4, result: ["b", "a"] },
  ])("playQueueAdd: $name", async ({ queue, add, at, result }) => {
    await store.playQueueSet(queue.map((id) => song(id)));
    await store.playQueueAdd(
      add.map((id) => song(id)),
      at,
    );
    expect((await store.playQueueGetAll()).map((m) => m.id)).toEqual(result);
    expect(Object.values(sortOrders("__play_queue__")).sort()).toEqual(result.map((_, i) => i));
  });

  it("set from a sheet copies its order; remove and clear empty it", async () => {
    await store.addMusic("favorite", [song(1), song(2)]);
    await store.playQueueSet([], "favorite");
    expect((await store.playQueueGetAll()).map((m) => m.id)).toEqual(["1", "2"]);
    await store.playQueueRemove([{ platform: "qq", id: "1" }]);
    expect((await store.playQueueGetAll()).map((m) => m.id)).toEqual(["2"]);
    await store.playQueueClear();
    expect(await store.playQueueGetAll()).toEqual([]);
    expect(await ids("favorite")).toEqual(["1", "2"]);
  });

  it("answers each queued song as its stored full record, a list form only where no full record was stored", async () => {
    await store.playQueueSet([song(1, { url: "u1", extra: { k: 1 } }), { ...song(2), $slim: true }]);
    expect(await store.playQueueGetAll()).toEqual([
      { ...song("1"), url: "u1", extra: { k: 1 } },
      { ...song("2"), $slim: true },
    ]);
  });

  it("everything survives a restart through the file", async () => {
    const a = await store.createSheet({ title: "歌单" });
    await store.addMusic(a.id, [song(1, { url: "u1" })]);
    await store.addMusic("favorite", [song(2)]);
    await store.playQueueSet([song(3), song(4)]);
    await store.starSheet({ platform: "qq", id: 55, title: "Star" });
    await file.flushPending();
    store.dispose();

    store = openStore();
    expect((await store.getAllSheets()).map((s) => s.title)).toEqual(["默认收藏", "歌单"]);
    expect(await ids(a.id)).toEqual(["1"]);
    expect(await ids("favorite")).toEqual(["2"]);
    expect((await store.playQueueGetAll()).map((m) => m.id)).toEqual(["3", "4"]);
    expect(await store.getRawMusicItem("qq", "1")).toMatchObject({ url: "u1" });
    expect((await store.getStarredSheets()).map((s) => [s.id, s.title])).toEqual([["55", "Star"]]);
  });
});

describe("events", () => {
  it("notify user edits, skip sync notices for the queue and downloads, and survive a failing listener", async () => {
    const events: unknown[] = [];
    const mutated: unknown[] = [];
    store.onMusicSheetEvent(() => {
      throw new Error("broken listener");
    });
    store.onMusicSheetEvent((e) => events.push(e));
    store.onUserSheetsMutated((id) => mutated.push(id));
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const reported: string[] = [];
    setListenerFailureSink((context) => reported.push(context));
    await store.addMusic("favorite", [song(1)]);
    setListenerFailureSink(undefined);
    expect(reported).toEqual(["[musicSheet] listener error:"]); // reaches the diagnostics log
    await store.addMusicToDownloaded(song(1));
    await store.playQueueSet([song(1)]);
    await store.updateMusicOrder("favorite", [song(1)]);
    expect(events).toEqual([
      { origin: "user", sheetId: "favorite" },
      { origin: "internal", sheetId: "__downloaded__" },
    ]);
    expect(mutated).toEqual(["favorite", "favorite"]);
    expect(spy).toHaveBeenCalledWith("[musicSheet] listener error:", expect.any(Error));
    spy.mockRestore();
  });
});

describe("import and sync", () => {
  it("append merges the favourites and makes new sheets with fresh ids", async () => {
    const a = await store.createSheet({ title: "A" });
    await store.addMusic("favorite", [song(1)]);
    const progress: unknown[] = [];
    const result = await store.importSheets(
      [
        { id: "favorite", title: "fav", musicList: [song(2), song(1), null, { platform: "radio-domestic", id: "r" }] },
        { id: a.id, title: "A", musicList: [song(3)] },
        { id: "__radio_favorite__", title: "old", musicList: [song(9)] },
      ],
      "append",
      (...args) => progress.push(args),
    );
    expect(result).toEqual({ sheetsCount: 2, songsCount: 3 });
    expect(progress).toEqual([
      [1, 2, "fav"],
      [2, 2, "A"],
    ]);
    expect(await ids("favorite")).toEqual(["1", "2"]);
    const sheets = await store.getAllSheets();
    expect(sheets.filter((s) => s.title === "A")).toHaveLength(2);
    expect(sheets.find((s) => s.title === "A" && s.id !== a.id)?.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });

  it("answers the keys and the stored texts of exactly the songs it exports, in their order", async () => {
    const a = await store.createSheet({ title: "A" });
    await store.addMusic(a.id, [song(2), song(1), song(3, { platform: "kw" }), song(4), song(5)]);
    // Not exported: a relation whose stored song is gone, a stored text that is not a song.
    delete file.get().items["qq\u00004"];
    file.get().items["qq\u00005"].raw = "{broken";
    const exported = (await store.getSheetsExport()).find((s) => s.id === a.id);
    const raw = exported!.texts.map((t) => JSON.parse(t) as MusicItem);
    expect(raw.map((m) => m.id)).toEqual([2, 1, 3]);
    expect(raw).toEqual([song(2), song(1), song(3, { platform: "kw" })]);
    expect(exported).toEqual({
      id: a.id,
      title: "A",
      keys: raw.map((m) => ({ platform: m.platform, id: String(m.id) })),
      texts: raw.map((m) => JSON.stringify(m)),
    });
  });

  it.each([
    ["an overwrite", () => store.importSheets([{ id: "favorite", title: "fav", musicList: [song(7)] }], "overwrite")],
    ["an append", () => store.importSheets([{ id: "x", title: "X", musicList: [song(7)] }], "append")],
    ["a synced apply", () => store.applySyncedSheets([{ id: "favorite", title: "fav", musicList: [song(7)] }])],
  ])("%s answers once the library is on disk, never in a write already running", async (_, bring) => {
    // A file layer whose writes stay pending until the test settles them, so
    // the store's answer can be checked against which write has landed.
    const written: string[] = [];
    const landing: Array<(ok: boolean) => void> = [];
    const files = {
      ...nodeFiles,
      writeText: (_path: string, text: string) =>
        new Promise<boolean>((resolve) => landing.push((ok) => (ok && written.push(text), resolve(ok)))),
    };
    file = new JsonFileStore(() => join(dir, "held.json"), defaultMusicSheetFile, { files, ready: async () => {} });
    store = new MusicSheetStore(file);
    await store.addMusic("favorite", [song(1)]);
    const running = file.flushPending();
    await vi.waitFor(() => expect(landing).toHaveLength(1));

    const waits = vi.spyOn(file, "writesSettled");
    let answered = false;
    const done = bring().then(() => (answered = true));
    // The import has its change ready and waits for the running write: a
    // write being made of the document never meets half of the change.
    await vi.waitFor(() => expect(waits).toHaveBeenCalled());
    expect(file.get().relations.map((r) => r.musicId)).toEqual(["1"]);
    landing[0](true);
    await running;
    await vi.waitFor(() => expect(landing).toHaveLength(2));
    expect(answered).toBe(false);
    landing[1](true);
    await done;
    expect(JSON.parse(written[1]).relations.map((r: { musicId: string }) => r.musicId)).toContain("7");

    // A write that fails fails the import: no success without the disk.
    const failing = bring();
    await vi.waitFor(() => expect(landing).toHaveLength(3));
    landing[2](false);
    await expect(failing).rejects.toThrow(DATA_FILE_NOT_SAVED);
  });

  it("an overwrite with the same songs keeps their stored records; a changed song gets a new one", async () => {
    await store.addMusic("favorite", [song(1), song(2)]);
    const before = { ...file.get().items };
    await store.importSheets(
      [{ id: "favorite", title: "fav", musicList: [song(1), song(2, { title: "new" })] }],
      "overwrite",
    );
    const after = file.get().items;
    expect(after["qq\u00001"]).toBe(before["qq\u00001"]);
    expect(after["qq\u00002"]).not.toBe(before["qq\u00002"]);
    expect((await store.getSheetDetail("favorite"))?.musicList.map((m) => m.title)).toEqual(["t1", "new"]);
  });

  it.each([
    [
      "an import",
      (list: MusicItem[], revision?: number) =>
        store.importSheets([{ id: "favorite", title: "fav", musicList: list }], "overwrite", undefined, revision),
    ],
    [
      "a synced apply",
      (list: MusicItem[], revision?: number) =>
        store.applySyncedSheets([{ id: "favorite", title: "fav", musicList: list }], revision),
    ],
  ])(
    "%s of a long list gives the page turns, changes in one step and refuses an edit made meanwhile",
    async (_, bring) => {
      const list = Array.from({ length: 10_000 }, (_, i) => song(i + 100));
      // Without a revision: an edit made while the texts are made runs first
      // and the import then replaces it whole.
      const edit = async () => {
        await new Promise((r) => setTimeout(r, 0));
        await store.addMusic("favorite", [song(1)]);
        return (await ids("favorite")).length;
      };
      const [, seenMeanwhile] = await Promise.all([bring(list), edit()]);
      expect(seenMeanwhile).toBe(1);
      expect(await ids("favorite")).toHaveLength(10_000);
      // With the revision read before: the edit made meanwhile is kept and nothing else changes.
      const revision = store.revision;
      const [refused] = await Promise.allSettled([bring(list, revision), edit()]);
      expect(refused).toMatchObject({ status: "rejected", reason: new Error(SHEETS_CHANGED_DURING_SYNC) });
      expect((await ids("favorite")).slice(0, 2)).toEqual(["1", "100"]);
      expect(await ids("favorite")).toHaveLength(10_001);
      // Read back a slice at a time, the export holds every song once, in order.
      const exported = (await store.getSheetsExport()).find((s) => s.id === "favorite");
      expect(exported?.keys.map((k) => k.id)).toEqual(await ids("favorite"));
    },
  );

  it("synced sheets replace the user's sheets and keep their ids", async () => {
    const old = await store.createSheet({ title: "old" });
    await store.addMusic("favorite", [song(1)]);
    const result = await store.applySyncedSheets([
      { id: "synced-1", title: "S1", musicList: [song(5), song(6)] },
      { id: "favorite", title: "fav", musicList: [song(7)] },
    ]);
    expect(result).toEqual({ sheetsCount: 2, songsCount: 3 });
    expect(await store.getSheetDetail(old.id)).toBeNull();
    expect(await ids("synced-1")).toEqual(["5", "6"]);
    expect(await ids("favorite")).toEqual(["7"]);
  });

  /**
   * Counts every element read of the document's sheet and relation lists
   * (through whatever list is assigned later); a read past `budget` throws
   * at once, so a per-sheet scan fails fast instead of running for minutes.
   */
  function countReads(doc: MusicSheetFile, budget: number): { reads: number } {
    const counter = { reads: 0 };
    const counted = <T extends object>(list: T[]): T[] =>
      new Proxy(list, {
        get(target, key, receiver) {
          if (typeof key === "string" && /^\d+$/.test(key) && ++counter.reads > budget)
            throw new Error(`more than ${budget} reads of the document's lists`);
          return Reflect.get(target, key, receiver) as unknown;
        },
      });
    for (const key of ["sheets", "relations"] as const) {
      let list = counted(doc[key] as object[]);
      Object.defineProperty(doc, key, {
        configurable: true,
        enumerable: true,
        get: () => list,
        set: (value: object[]) => void (list = counted(value)),
      });
    }
    return counter;
  }

  it.each([
    ["an append", (sheets: ImportedSheet[]) => store.importSheets(sheets, "append"), true],
    ["an overwrite", (sheets: ImportedSheet[]) => store.importSheets(sheets, "overwrite"), false],
    ["a synced apply", (sheets: ImportedSheet[]) => store.applySyncedSheets(sheets), false],
  ])("%s of 20,000 sheets reads the document linearly, saves once and tells once", async (_, bring, keeps) => {
    const SHEETS = 20_000;
    const favorites = Array.from({ length: 2_000 }, (_, i) => song(`f${i}`));
    await store.addMusic("favorite", favorites);
    const sheets: ImportedSheet[] = Array.from({ length: SHEETS }, (_, i) => ({
      id: `s${i}`,
      title: `S${i}`,
      musicList: i % 1000 === 0 ? [song(i)] : [],
    }));
    sheets.push({ id: "favorite", title: "fav", musicList: [song("f1"), song("new")] });
    const saves = vi.spyOn(file, "scheduleSave");
    const events: unknown[] = [];
    store.onMusicSheetEvent((event) => events.push(event));
    const size = SHEETS + favorites.length;
    const counter = countReads(file.get(), 20 * size);
    const result = await bring(sheets);
    const exported = await store.getSheetsExport();
    expect(result).toEqual({ sheetsCount: SHEETS + 1, songsCount: SHEETS / 1000 + 2 });
    expect(counter.reads).toBeLessThanOrEqual(20 * size);
    expect(saves).toHaveBeenCalledTimes(1);
    expect(events).toEqual([{ origin: "internal" }]);
    expect(exported.length).toBe(SHEETS + 1);
    // The favourites take the one new song (and keep theirs only in an append).
    expect(exported.find((s) => s.id === "favorite")?.keys.length).toBe(keeps ? favorites.length + 1 : 2);
    expect(exported.filter((s) => s.title === "S1000").map((s) => s.keys.map((k) => k.id))).toEqual([["1000"]]);
  });
});

describe("a sheet's artwork", () => {
  it.each<[string, Array<Array<string | null>>, string | null]>([
    ["the latest added song's", [["x"], ["y"]], "y"],
    ["the latest with one, later songs without", [["x"], ["y"], [null, null]], "y"],
    ["the first with one among songs added together", [[null, "x", "y"]], "x"],
    ["none when no song has one", [[null], [null]], null],
  ])("is %s", async (_, additions, expected) => {
    let clock = 1;
    store = new MusicSheetStore(file, { now: () => clock++ });
    const a = (await store.createSheet({ title: "A" })).id;
    let n = 0;
    for (const artworks of additions)
      await store.addMusic(
        a,
        artworks.map((artwork) => song((n += 1), { artwork })),
      );
    expect((await store.getAllSheets()).find((s) => s.id === a)?.latestArtwork).toBe(expected);
  });
});

describe("kept sheet lists and details", () => {
  // After every kind of change, what the store answers from its kept lists
  // equals what a store that has kept nothing reads from the same document.
  type Step = [name: string, run: (s: MusicSheetStore, ids: { a: string; b: string }) => Promise<unknown>];
  const steps: Step[] = [
    ["a song added to the favourites", (s) => s.addMusic("favorite", [song(50)])],
    ["a listed song added again with a new title", (s) => s.addMusic("favorite", [song(2, { title: "renamed" })])],
    [
      "a listed song added to another sheet with an artwork",
      (s, { b }) => s.addMusic(b, [song(3, { artwork: "https://a/3.jpg" })]),
    ],
    ["the queue set from songs with a new album", (s) => s.playQueueSet([song(4, { album: "other" }), song(60)])],
    ["the queue set from a sheet", (s, { a }) => s.playQueueSet([], a)],
    ["a downloaded song with a new duration", (s) => s.addMusicToDownloaded(song(5, { duration: 7 }))],
    ["a song removed from one sheet", (s, { a }) => s.removeMusic(a, [{ platform: "qq", id: "1" }])],
    ["a song removed from every sheet", (s) => s.removeFromAllSheets([{ platform: "qq", id: "6" }])],
    [
      "a sheet reordered",
      (s, { a }) =>
        s.updateMusicOrder(
          a,
          [7, 8, 9, 2, 3].map((id) => ({ platform: "qq", id: String(id) })),
        ),
    ],
    [
      "a sheet partly reordered onto the numbers of others",
      (s, { a }) =>
        s.updateMusicOrder(
          a,
          [1, 4].map((id) => ({ platform: "qq", id: String(id) })),
        ),
    ],
    ["a sheet renamed", (s, { b }) => s.updateSheet({ id: b, title: "B2", sortOrder: -5 })],
    ["an online sheet starred", (s) => s.starSheet({ platform: "qq", id: 1, title: "online" })],
    ["a sheet cleared", (s, { b }) => s.clearSheet(b)],
    ["orphans purged", async (s) => s.purgeOrphans()],
    ["a sheet deleted", (s, { b }) => s.deleteSheet(b)],
    [
      "a sheet imported",
      (s) =>
        s.importSheets([{ id: "", title: "imported", musicList: [song(2, { title: "again" }), song(70)] }], "append"),
    ],
  ];

  it("stay equal to a fresh reading after each kind of change", async () => {
    let clock = 1;
    store = new MusicSheetStore(file, { now: () => clock++ });
    const a = (await store.createSheet({ title: "A" })).id;
    const b = (await store.createSheet({ title: "B" })).id;
    await store.addMusic(
      a,
      Array.from({ length: 9 }, (_, i) => song(i + 1, { artwork: i === 0 ? "https://a/1.jpg" : null })),
    );
    await store.addMusic(b, [song(2), song(6)]);
    const sheetIds = () => file.get().sheets.map((s) => s.id);
    const read = async (s: MusicSheetStore) => ({
      sheets: await s.getAllSheets(),
      details: await Promise.all(sheetIds().map((id) => s.getSheetDetail(id))),
    });
    for (const [name, run] of steps) {
      await read(store); // every list kept before the change
      await run(store, { a, b });
      const fresh = new MusicSheetStore(file);
      // A sheet's first rows, read without building its list, are its list's head.
      const heads = await Promise.all(sheetIds().map((id) => fresh.getSheetRows(id, 4)));
      const read2 = await read(fresh);
      expect(await read(store), name).toEqual(read2);
      expect(
        heads.map((h) => h?.musicList),
        name,
      ).toEqual(read2.details.map((d) => d?.musicList.slice(0, 4)));
      fresh.dispose();
    }
  });
});
