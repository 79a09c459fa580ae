// The sheet store over the host's reading of its file: the sheet list and a
// sheet's first rows before the document is in, the document laid together
// from its parts, and edits made while it arrives.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import { readFile, writeFile, mkdir } from "node:fs/promises";
import { createStore } from "jotai";
import type { InvokeCommand } from "@/shared/infra/bridge";
import { JsonFileStore } from "@/shared/store/json-file-store";
import { nodeFiles } from "@/testing/node-files";
import { makeTempDir } from "@/testing/temp-dir";
import { musicItemKey, type MusicItem } from "@/shared/music/records";
import type { MusicSheetFile, SheetMeta, StoredMusicItem } from "../model/sheet-types";
import { hostSheetFileReading } from "../service/host-sheet-file";
import { MusicSheetClient } from "../client/music-sheet-client";
import { MusicSheetStore } from "./music-sheet-store";

const stored = (id: string): StoredMusicItem => ({
  platform: "qq",
  id,
  title: `t${id}`,
  artist: "a",
  album: "b",
  duration: 1,
  artwork: null,
  raw: JSON.stringify({ platform: "qq", id, title: `t${id}`, extra: id }),
});
const sheet = (id: string, type: "user" | "system", sortOrder: number, createdAt: number) => ({
  id,
  title: id,
  artwork: null,
  description: null,
  type,
  folderPath: null,
  sortOrder,
  createdAt,
  updatedAt: createdAt,
});

// No "favorite" record: a load adds it, so the early list must too.
const DOC: MusicSheetFile = {
  sheets: [sheet("old", "user", 0, 1), sheet("new", "user", 0, 9), sheet("__play_queue__", "system", -999, 1)],
  relations: ["1", "2", "3"].map((id, i) => ({
    sheetId: "new",
    platform: "qq",
    musicId: id,
    sortOrder: i,
    addedAt: i,
  })),
  items: Object.fromEntries(["1", "2", "3"].map((id) => [musicItemKey("qq", id), stored(id)])),
  starred: [
    { platform: "qq", id: "s1", title: null, artwork: null, raw: "{}", sortOrder: 1, starredAt: 1 },
    { platform: "qq", id: "s2", title: null, artwork: null, raw: "{}", sortOrder: 0, starredAt: 1 },
  ],
};
const meta = (s: (typeof DOC.sheets)[number], worksNum: number): SheetMeta => ({ ...s, worksNum, latestArtwork: null });

/**
 * A host answering from DOC as the native reading does: the document in a
 * head part and one part per list. `parts` holds each part call until
 * released.
 */
function fakeHost() {
  const calls: string[] = [];
  const gates: Array<() => void> = [];
  let failPart = -1;
  const partsOf = [{ ...DOC, relations: [], items: {} }, { relations: DOC.relations }, { items: DOC.items }];
  const invoke = (async (cmd: string, args: Record<string, number | string>) => {
    calls.push(cmd);
    if (cmd === "sheet_file_overview")
      return {
        reading: 7,
        parts: partsOf.length,
        sheets: DOC.sheets.map((s) => meta(s, s.id === "new" ? 3 : 0)),
        starred: DOC.starred,
      };
    if (cmd === "sheet_file_rows")
      return args.sheetId === "new"
        ? { sheet: meta(DOC.sheets[1], 3), songs: ["1", "2"].slice(0, Number(args.limit)).map(stored) }
        : null;
    if (cmd === "sheet_file_part") {
      await new Promise<void>((resolve) => gates.push(resolve));
      if (args.reading !== 7 || args.index === failPart) throw "the sheet document was read again";
      return JSON.parse(JSON.stringify(partsOf[Number(args.index)]));
    }
    throw new Error("unexpected " + cmd);
  }) as unknown as InvokeCommand;
  return {
    invoke,
    calls,
    failPart: (index: number) => (failPart = index),
    /** Lets every part asked for so far (and later) through. */
    release: () => {
      for (const g of gates.splice(0)) g();
      gates.push = (g) => (g(), 0);
    },
  };
}

let dir: string;
let cleanup: () => Promise<void>;
let path: string;
let store: MusicSheetStore;

beforeEach(async () => {
  ({ dir, cleanup } = await makeTempDir());
  path = join(dir, "qirvo-player-data", "music-sheet.json");
  await mkdir(join(dir, "qirvo-player-data"));
  await writeFile(path, JSON.stringify(DOC));
});
afterEach(async () => {
  store?.dispose();
  await cleanup();
});

function openStore(host: ReturnType<typeof fakeHost>): { store: MusicSheetStore; file: JsonFileStore<MusicSheetFile> } {
  const reading = hostSheetFileReading(host.invoke);
  const file = new JsonFileStore<MusicSheetFile>(
    () => path,
    () => ({ sheets: [], relations: [], items: {}, starred: [] }),
    { files: nodeFiles, ready: async () => {}, readParsed: () => reading.document() },
  );
  store = new MusicSheetStore(file, { reading, now: () => 50 });
  return { store, file };
}

describe("before the document is in", () => {
  it("lists sheets, starred sheets and first rows from the host's reading, as the loaded document does", async () => {
    const host = fakeHost();
    const { file } = openStore(host);
    const early = {
      sheets: await store.getAllSheets(),
      starred: await store.getStarredSheets(),
      rows: await store.getSheetRows("new", 2),
    };
    expect(file.isLoaded).toBe(false);
    expect(early.sheets.map((s) => [s.id, s.worksNum])).toEqual([
      ["favorite", 0],
      ["new", 3],
      ["old", 0],
    ]);
    expect(early.starred.map((s) => s.id)).toEqual(["s2", "s1"]);
    expect(early.rows?.musicList.map((m) => [m.id, m.$slim])).toEqual([
      ["1", true],
      ["2", true],
    ]);
    host.release();
    await store.getSheetDetail("new");
    const loaded = {
      sheets: await store.getAllSheets(),
      starred: await store.getStarredSheets(),
      rows: await store.getSheetRows("new", 2),
    };
    // The favourites' times are the moment of the load in both.
    expect(loaded).toEqual(early);
    expect(host.calls.filter((c) => c === "sheet_file_rows")).toHaveLength(1);
  });

  it("keeps an edit made while the document arrives, and saves it with every song of the file", async () => {
    const host = fakeHost();
    const { file } = openStore(host);
    await store.getAllSheets();
    const added = store.addMusic("new", [{ platform: "qq", id: "9", title: "t9" } as MusicItem]);
    host.release();
    await added;
    expect((await store.getSheetDetail("new"))?.musicList.map((m) => m.id)).toEqual(["9", "1", "2", "3"]);
    await file.flushPending();
    const saved = JSON.parse(await readFile(path, "utf8")) as MusicSheetFile;
    expect(Object.keys(saved.items)).toHaveLength(4);
    expect(saved.items[musicItemKey("qq", "2")].raw).toBe(DOC.items[musicItemKey("qq", "2")].raw);
    expect(await store.getRawMusicItem("qq", "3")).toMatchObject({ extra: "3" });
  });

  it.each([
    [
      "a part fails",
      () => {
        const host = fakeHost();
        host.failPart(2);
        host.release();
        return host.invoke;
      },
    ],
    ["the host has no reading", () => (async () => null) as unknown as InvokeCommand],
  ])("reads the file itself when %s", async (_name, makeInvoke) => {
    const reading = hostSheetFileReading(makeInvoke());
    expect(await reading.document()).toBeUndefined();
    const file = new JsonFileStore<MusicSheetFile>(
      () => path,
      () => ({ sheets: [], relations: [], items: {}, starred: [] }),
      { files: nodeFiles, ready: async () => {}, readParsed: () => reading.document() },
    );
    expect(Object.keys((await file.load()).items)).toHaveLength(3);
  });
});

describe("opening a sheet while the document arrives", () => {
  it("shows the first rows at once and ends with the whole list and the edits made meanwhile", async () => {
    const host = fakeHost();
    openStore(host);
    const client = new MusicSheetClient(store, createStore());
    const firstRows: string[][] = [];
    const opened = client.openSheet("new", () => firstRows.push(client.getCurrentMusicList().map((m) => m.id)));
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(firstRows).toEqual([["1", "2"]]);
    client.addMusicToSheet({ platform: "qq", id: "9", title: "t9" } as MusicItem, "new");
    host.release();
    const detail = await opened;
    expect(detail?.musicList.map((m) => m.id)).toEqual(["9", "1", "2", "3"]);
    expect(client.getCurrentMusicList().map((m) => m.id)).toEqual(["9", "1", "2", "3"]);
  });
});
