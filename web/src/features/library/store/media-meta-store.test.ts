import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import type { JsonFileStore } from "@/shared/store/json-file-store";
import { fileStore } from "@/testing/node-files";
import { makeTempDir } from "@/testing/temp-dir";
import { MediaMetaClient } from "../client/media-meta-client";
import { MediaMetaStore, defaultMediaMetaFile, type MediaMetaChange, type MediaMetaFile } from "./media-meta-store";

let dir: string;
let cleanup: () => Promise<void>;
let file: JsonFileStore<MediaMetaFile>;
let store: MediaMetaStore;

beforeEach(async () => {
  ({ dir, cleanup } = await makeTempDir());
  file = fileStore(join(dir, "media-meta.json"), defaultMediaMetaFile);
  store = new MediaMetaStore(file, { now: () => 42 });
});
afterEach(() => cleanup());

describe("media metadata", () => {
  it("merges patches field by field; null deletes; the entry stays with empty data", async () => {
    const notices: MediaMetaChange[] = [];
    store.onMetaChanged((n) => notices.push(n));
    await store.setMeta("wy", 1, { lyricOffset: 0.5, matchedArtwork: "http://a" });
    await store.setMeta("wy", "1", { lyricOffset: null, downloadData: { path: "/m/a.mp3", quality: "high" } });
    expect(await store.getMeta("wy", 1)).toEqual({
      matchedArtwork: "http://a",
      downloadData: { path: "/m/a.mp3", quality: "high" },
    });
    await store.setMeta("wy", 1, { matchedArtwork: null, downloadData: null });
    expect(notices.at(-1)).toEqual({ platform: "wy", musicId: "1", meta: {} });
    expect(file.get().entries["wy\u00001"]).toEqual({ platform: "wy", musicId: "1", data: {}, updatedAt: 42 });
  });

  it("hands out copies and answers the download questions", async () => {
    await store.setMeta("qq", "a", { downloadData: { path: "/m/A.mp3", quality: "low" } });
    await store.setMeta("qq", "b", { downloadData: null, lyricOffset: 1 });
    const copy = await store.getMeta("qq", "a");
    (copy!.downloadData as { path: string }).path = "changed";
    expect(await store.getDownloadData("qq", "a")).toEqual({ path: "/m/A.mp3", quality: "low" });
    expect((await store.queryByField("downloadData")).map((e) => e.musicId)).toEqual(["a"]);
    expect(await store.getAllDownloaded()).toEqual([
      { platform: "qq", musicId: "a", path: "/m/A.mp3", quality: "low" },
    ]);
    expect(await store.getMetaByDownloadPath("/m/a.mp3")).toBeNull();
    const windowsLike = new MediaMetaStore(file, { caseInsensitivePaths: () => true });
    expect(await windowsLike.getMetaByDownloadPath("/M/a.MP3")).toEqual({ platform: "qq", musicId: "a" });
    expect(
      await store.batchGetMeta([
        { platform: "qq", musicId: "b" },
        { platform: "qq", musicId: "zz" },
      ]),
    ).toEqual([["qq\u0000b", { lyricOffset: 1 }]]);
  });

  it("the main-window cache follows the notices", async () => {
    const client = new MediaMetaClient(store);
    client.setup();
    await store.setMeta("qq", 5, { lyricOffset: 2 });
    expect(client.getMetaSync("qq", "5")).toEqual({ lyricOffset: 2 });
    await store.deleteMeta("qq", 5);
    expect(client.getMetaSync("qq", 5)).toBeNull();
    await store.setMeta("qq", 6, { lyricOffset: 3 });
    client.dispose();
    const fresh = new MediaMetaClient(store);
    await fresh.preload([
      { platform: "qq", id: 6 },
      { platform: "qq", id: 7 },
    ]);
    expect(fresh.getMetaSync("qq", 6)).toEqual({ lyricOffset: 3 });
  });
});
