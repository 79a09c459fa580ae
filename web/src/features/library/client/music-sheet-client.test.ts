import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { join } from "node:path";
import { createStore } from "jotai";
import { fileStore } from "@/testing/node-files";
import { makeTempDir } from "@/testing/temp-dir";
import type { MusicItem } from "@/shared/music/records";
import type { MusicSheetFile } from "../model/sheet-types";
import { MusicSheetStore, defaultMusicSheetFile, sheetLimitMessage } from "../store/music-sheet-store";
import { MusicSheetClient, currentMusicListAtom, sheetListAtom } from "./music-sheet-client";

const song = (id: string | number, platform = "qq"): MusicItem => ({
  platform,
  id: id as string,
  title: `t${id}`,
  artist: "a",
  album: "b",
  duration: 1,
  artwork: null,
});

let dir: string;
let cleanup: () => Promise<void>;
let store: MusicSheetStore;
let client: MusicSheetClient;

beforeEach(async () => {
  ({ dir, cleanup } = await makeTempDir());
  store = new MusicSheetStore(fileStore<MusicSheetFile>(join(dir, "music-sheet.json"), () => defaultMusicSheetFile()));
  client = new MusicSheetClient(store, createStore());
  await client.setup();
});
afterEach(async () => {
  store.dispose();
  await cleanup();
});

const shown = () => client.getCurrentMusicList().map((m) => m.id);
const settle = async () => {
  await client.whenSettled();
  await new Promise((r) => setTimeout(r, 0));
};

describe("optimistic song edits", () => {
  it("shows added songs at once, without duplicates, and the store agrees", async () => {
    await store.addMusic("favorite", [song(1)]);
    await client.openSheet("favorite");
    let changes = 0;
    client.subscribeFavoriteChange(() => changes++);
    client.addMusicToFavorite([song(2), song(1), song("r", "radio-browser")]);
    expect(shown()).toEqual(["2", "1"]);
    expect(client.isFavoriteMusic({ platform: "qq", id: 2 })).toBe(true);
    expect(changes).toBe(1);
    await settle();
    expect((await store.getSheetDetail("favorite"))?.musicList.map((m) => m.id)).toEqual(["2", "1"]);
  });

  it("a refused add cancels the edits queued after it, reloads the view and reports", async () => {
    store = new MusicSheetStore(
      fileStore<MusicSheetFile>(join(dir, "full.json"), () => defaultMusicSheetFile()),
      {
        maxSheetSize: 5,
      },
    );
    client = new MusicSheetClient(store, createStore());
    const sheet = await client.addSheet("full");
    await store.addMusic(
      sheet.id,
      Array.from({ length: 5 }, (_, i) => song(`s${i}`)),
    );
    await client.openSheet(sheet.id);
    const errors: string[] = [];
    client.onError((e) => errors.push(e.message));

    client.addMusicToSheet(song("new"), sheet.id);
    client.removeMusicFromSheet(song("s0"), sheet.id);
    expect(shown().slice(0, 2)).toEqual(["new", "s1"]);
    await settle();

    expect(errors).toEqual([sheetLimitMessage(5)]);
    expect(shown()).toHaveLength(5);
    expect(shown().slice(0, 2)).toEqual(["s0", "s1"]); // the removal never ran
  });

  it("orders a single item like a one-element list", async () => {
    await store.addMusic("favorite", [song(1)]);
    await client.openSheet("favorite");
    const errors: string[] = [];
    client.onError((e) => errors.push(e.message));
    expect(() => client.updateMusicOrder("favorite", song(1))).not.toThrow();
    expect(shown()).toEqual(["1"]);
    await settle();
    expect(errors).toEqual([]);
  });

  it("favourites removed everywhere leave the open list and the favourite set", async () => {
    await store.addMusic("favorite", [song(1), song(2)]);
    const other = await client.addSheet("other");
    await store.addMusic(other.id, [song(1)]);
    await client.openSheet(other.id);
    await client.setup();
    client.removeFromAllSheets(song(1));
    expect(shown()).toEqual([]);
    await settle();
    expect(client.isFavoriteMusic(song(1))).toBe(false);
    expect((await store.getSheetDetail("favorite"))?.musicList.map((m) => m.id)).toEqual(["2"]);
  });
});

describe("reading state", () => {
  it("opening A then B before A answers shows B only", async () => {
    const a = await client.addSheet("A");
    const b = await client.addSheet("B");
    await store.addMusic(a.id, [song("a1")]);
    await store.addMusic(b.id, [song("b1")]);
    const first = client.openSheet(a.id);
    const second = client.openSheet(b.id);
    expect(await first).toBeNull();
    expect((await second)?.id).toBe(b.id);
    expect(shown()).toEqual(["b1"]);
  });

  it("a finished download re-reads the sheet list but leaves another open sheet alone", async () => {
    await client.openSheet("favorite");
    client.atoms.set(currentMusicListAtom, []);
    const listBefore = client.atoms.get(sheetListAtom);
    await store.addMusicToDownloaded(song(9));
    // The change is read in a turn of its own: wait for the re-read list,
    // then check that the open sheet was left alone.
    await vi.waitFor(() => expect(client.atoms.get(sheetListAtom)).not.toBe(listBefore));
    await settle();
    expect(shown()).toEqual([]);
    expect(client.isFavoriteMusic(song(9))).toBe(false);
  });

  it("favourite lookups compare ids as text", async () => {
    await store.addMusic("favorite", [song("7")]);
    await store.importSheets([{ id: "favorite", title: "f", musicList: [song(8)] }], "append");
    await settle();
    expect(client.isFavoriteMusic({ platform: "qq", id: 7 })).toBe(true);
    expect(client.isFavoriteMusic({ platform: "qq", id: 8 })).toBe(true);
  });

  it("starring keeps the key set and the list in step", async () => {
    await client.starMusicSheet({ platform: "wy", id: 3, title: "S" });
    expect(client.isSheetStarred({ platform: "wy", id: "3" })).toBe(true);
    expect(client.getAllStarredSheets().map((s) => s.id)).toEqual(["3"]);
    await client.unstarMusicSheet({ platform: "wy", id: 3 });
    expect(client.isSheetStarred({ platform: "wy", id: 3 })).toBe(false);
  });
});
