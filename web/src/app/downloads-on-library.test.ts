// @vitest-environment jsdom
// The download manager over the real sheet and metadata stores and real files
// in a temporary folder, as the wiring joins them. The host's commands are
// played by the fake shell on the same disk; `download_file` serves scripted
// answers (its transfer is covered by the native tests).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mkdir, open, readFile, readdir, rename, rm, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { installFakeShell, removeFakeShell, type FakeShell } from "@/shared/testing/fake-shell";
import { fileStore } from "@/testing/node-files";
import { makeTempDir } from "@/testing/temp-dir";
import { DOWNLOADED_SHEET_ID, type MusicItem, type Quality } from "@/shared/music/records";
import { copyDefaultAppConfig } from "@/shared/config/default-app-config";
import { MediaMetaStore, MusicSheetStore, defaultMediaMetaFile, defaultMusicSheetFile } from "@/features/library";
import {
  ALREADY_DOWNLOADED,
  DownloadManager,
  DownloadManagerClient,
  ENCRYPTED,
  NOT_AUDIO,
  defaultDownloadTasksFile,
  type DownloadPluginSource,
  type DownloadTaskEvent,
  type DownloadTasksFile,
  type MediaSourceResult,
} from "@/features/downloads";
import { downloadLibrary } from "./download-library";
import { downloadSeam } from "./player-seams-wiring";

const FLAC = Buffer.concat([Buffer.from("fLaC"), Buffer.alloc(200, 7)]);
const HTML = Buffer.from("<!doctype html><html>denied</html>");

interface Served {
  status?: number;
  body?: Buffer;
  contentType?: string;
}

let dir: string;
let folder: string;
let cleanup: () => Promise<void>;
let shell: FakeShell;
let config: Record<string, unknown>;
let served: Map<string, Served[]>;
let tagCalls: Array<Record<string, unknown>>;
let sheets: MusicSheetStore;
let meta: MediaMetaStore;
let sources: MediaSourceResult[];
let sourceCalls: number;
let plugins: DownloadPluginSource | null;
let manager: DownloadManager;
let tasksFile: ReturnType<typeof fileStore<DownloadTasksFile>>;

const song = (id: string, fields: Partial<MusicItem> = {}): MusicItem => ({
  platform: "qq",
  id,
  title: "Song " + id,
  artist: "Singer",
  album: "Album",
  duration: 100,
  artwork: "https://img.example/cover.jpg",
  ...fields,
});

function makeManager(): DownloadManager {
  tasksFile = fileStore<DownloadTasksFile>(join(dir, "download-tasks.json"), defaultDownloadTasksFile);
  return new DownloadManager(tasksFile, {
    library: downloadLibrary(sheets, meta),
    plugins: () => plugins,
    readConfig: async () => ({ ...copyDefaultAppConfig(), ...config }),
    wait: async () => {},
  });
}

function ended(m: DownloadManager, count = 1): Promise<DownloadTaskEvent[]> {
  const seen: DownloadTaskEvent[] = [];
  return new Promise((resolve) => {
    const stop = m.onTaskEvent((event) => {
      if (event.type !== "completed" && event.type !== "error") return;
      seen.push(event);
      if (seen.length === count) {
        stop();
        resolve(seen);
      }
    });
  });
}

const isFile = async (path: string) => (await stat(path).catch(() => null))?.isFile() ?? false;

beforeEach(async () => {
  ({ dir, cleanup } = await makeTempDir());
  folder = join(dir, "下载");
  config = { "download.path": folder };
  served = new Map();
  tagCalls = [];
  sources = [];
  sourceCalls = 0;
  sheets = new MusicSheetStore(fileStore(join(dir, "music-sheet.json"), defaultMusicSheetFile));
  meta = new MediaMetaStore(fileStore(join(dir, "media-meta.json"), defaultMediaMetaFile));
  plugins = {
    getAllPlugins: async () => [{ hash: "h1", platform: "QQ音乐", lxSourceKey: "qq" }],
    async getMediaSource(_hash, musicItem, quality) {
      sourceCalls += 1;
      return sources.shift() ?? { url: `http://127.0.0.1:9/${musicItem.id}.flac?q=${quality}`, quality };
    },
    getLyric: async () => "[00:01.00]la",
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
  shell = installFakeShell("main");
  window.globalContext.appPath = { defaultDownloadPath: join(dir, "default"), userData: dir, temp: dir, res: "" };
  const c = shell.commands;
  c.set("fs_mkdir", async ({ path }) => void (await mkdir(path as string, { recursive: true })));
  c.set("fs_read_head", async ({ path, length }) => [
    ...(await readFile(path as string)).subarray(0, length as number),
  ]);
  c.set("fs_is_file", ({ path }) => isFile(path as string));
  c.set("fs_remove", async ({ path }) => void (await rm(path as string, { recursive: true, force: true })));
  c.set("fs_rename", async ({ src, dest }) => void (await rename(src as string, dest as string)));
  c.set("fs_create_exclusive", async ({ path }) => {
    try {
      await (await open(path as string, "wx")).close();
      return true;
    } catch {
      return false;
    }
  });
  c.set("download_cancel", () => null);
  c.set("write_audio_meta", async (args) => {
    // Tags go in before the song is registered.
    const registered = await meta.getAllDownloaded();
    tagCalls.push({ ...args, registeredBefore: registered.length });
    return null;
  });
  c.set("download_file", async ({ taskId, url, path }) => {
    const key = (url as string).split("?")[0];
    const answer = served.get(key)?.shift() ?? { body: FLAC, contentType: "audio/flac; charset=binary" };
    if (answer.status && answer.status !== 200) throw `HTTP ${answer.status}`;
    const body = answer.body ?? FLAC;
    await writeFile(path as string, body);
    await shell.emit("ovane-download-progress", {
      taskId,
      downloadedBytes: body.length,
      totalBytes: body.length,
      speed: 10,
    });
    return { contentType: answer.contentType ?? "audio/flac", downloadedBytes: body.length, totalBytes: body.length };
  });
  manager = makeManager();
});

afterEach(async () => {
  removeFakeShell();
  vi.restoreAllMocks();
  await cleanup();
});

describe("a download over the library", () => {
  it("runs to a named, tagged file in the downloaded sheet and the song's metadata", async () => {
    const client = new DownloadManagerClient(manager);
    await client.setup();
    const batches: number[] = [];
    manager.onProgress((batch) => batches.push(batch.tasks.length));
    const done = ended(manager);
    const task = await manager.addTask({ musicItem: song("1", { title: "A/B?" }) });
    expect(task).toMatchObject({ status: "pending", quality: "standard", filePath: join(folder, "A_B_ - Singer") });
    expect(task.tempPath).toBe(`${task.filePath}.${task.id}.downloading`);
    const [event] = await done;
    expect(event.type).toBe("completed");
    const finalPath = join(folder, "A_B_ - Singer.flac");
    expect(await readFile(finalPath)).toEqual(FLAC);
    expect(await readdir(folder)).toEqual(["A_B_ - Singer.flac"]);
    expect(await meta.getDownloadData("qq", "1")).toEqual({ path: finalPath, quality: "standard" });
    expect((await sheets.getSheetDetail(DOWNLOADED_SHEET_ID))?.musicList.map((m) => m.id)).toEqual(["1"]);
    expect(tagCalls).toEqual([
      { filePath: finalPath, coverUrl: "https://img.example/cover.jpg", lyrics: "[00:01.00]la", registeredBefore: 0 },
    ]);
    const call = shell.calls.find((c) => c.cmd === "download_file")!;
    // The script's song address is held to public addresses, as its playback is.
    expect(call.args).toMatchObject({ taskId: task.id, path: task.tempPath, resume: true, publicOnly: true });
    expect(await manager.getAllTasks()).toEqual([]);
    // The client knows the song is downloaded before its list reload.
    expect(client.isDownloaded(song("1"))).toEqual({ path: finalPath, quality: "standard" });
    await new Promise((resolve) => setTimeout(resolve, 250));
    expect(batches).toEqual([1]);
    // A second time: refused; its removal deletes the file and forgets it.
    await expect(manager.addTask({ musicItem: song("1") })).rejects.toThrow(ALREADY_DOWNLOADED);
    await client.removeDownload("qq", "1");
    expect(await isFile(finalPath)).toBe(false);
    expect(client.isDownloaded(song("1"))).toBeNull();
    expect(await meta.getDownloadData("qq", "1")).toBeNull();
    client.dispose();
  });

  it("the player's lookup: a downloaded song's file once the client has read its records, forgotten without its file", async () => {
    const done = ended(manager);
    await manager.addTask({ musicItem: song("1"), quality: "high" });
    await done;
    const path = join(folder, "Song 1 - Singer.flac");
    // A client that has not read its records yet: the start-up restore asks this early.
    const lookup = downloadSeam(new DownloadManagerClient(manager));
    expect(await lookup.isDownloaded(song("1"))).toEqual({ path, quality: "high" });
    expect(await lookup.isDownloaded(song("2"))).toBeNull();
    await lookup.removeDownload("qq", "1", false);
    expect(await isFile(path)).toBe(true);
    expect(await lookup.isDownloaded(song("1"))).toBeNull();
  });

  it("names: counters for equal names, Unknown for missing fields, long CJK titles within the byte limit", async () => {
    const done = ended(manager, 4);
    await manager.addTask({ musicItem: song("1", { title: "Same" }) });
    await manager.addTask({ musicItem: song("2", { title: "Same" }) });
    await manager.addTask({ musicItem: song("3", { title: "", artist: "" }) });
    await manager.addTask({ musicItem: song("4", { title: "长".repeat(160) }) });
    expect((await done).map((e) => e.type)).toEqual(["completed", "completed", "completed", "completed"]);
    const names = (await readdir(folder)).sort();
    expect(names).toContain("Same - Singer.flac");
    expect(names).toContain("Same - Singer (1).flac");
    expect(names).toContain("Unknown - Unknown.flac");
    const long = names.find((n) => n.startsWith("长"))!;
    expect(Buffer.byteLength(long)).toBeLessThanOrEqual(255);
    // room for the temporary name's suffix was kept
    expect(
      Buffer.byteLength(long.replace(/\.flac$/, "")) + ".0123456789abcdefghij0.downloading".length,
    ).toBeLessThanOrEqual(255);
  });

  it("refuses encrypted containers and pages that are no audio", async () => {
    sources = [{ url: "http://127.0.0.1:9/x.MFLAC?k=1", quality: "standard" }];
    let done = ended(manager);
    const a = await manager.addTask({ musicItem: song("1") });
    expect((await done)[0].task.error).toBe(ENCRYPTED);
    expect(shell.calls.some((c) => c.cmd === "download_file")).toBe(false);
    // Adding it again returns the failed task.
    expect((await manager.addTask({ musicItem: song("1") })).id).toBe(a.id);

    served.set("http://127.0.0.1:9/2.flac", [{ body: HTML, contentType: "text/html" }]);
    done = ended(manager);
    const b = await manager.addTask({ musicItem: song("2") });
    expect((await done)[0].task).toMatchObject({ status: "error", error: NOT_AUDIO, downloadedBytes: 0 });
    expect(await isFile(b.tempPath!)).toBe(false);
  });

  it("an expired link is resolved once more, the second expiry is an error", async () => {
    served.set("http://127.0.0.1:9/1.flac", [{ status: 403 }]);
    let done = ended(manager);
    await manager.addTask({ musicItem: song("1") });
    expect((await done)[0].type).toBe("completed");
    expect(sourceCalls).toBe(2);

    served.set("http://127.0.0.1:9/2.flac", [{ status: 403 }, { status: 410 }]);
    done = ended(manager);
    await manager.addTask({ musicItem: song("2") });
    expect((await done)[0].task).toMatchObject({ status: "error", error: "HTTP 410", expiredRetry: true });
  });

  it.each([
    ["strict", "error"],
    ["lower", "completed"],
  ] as const)("a lower quality than asked under %s", async (rule, outcome) => {
    config["download.whenQualityMissing"] = rule;
    const answer = { url: "http://127.0.0.1:9/1.flac", quality: "standard" as Quality };
    sources = [answer, answer];
    const done = ended(manager);
    await manager.addTask({ musicItem: song("1"), quality: "high" });
    const [event] = await done;
    expect(event.type).toBe(outcome);
    if (rule === "strict") {
      expect(event.task.error).toBe("无法获取歌曲源：音质不可用：请求 high，插件仅返回 standard");
      expect(sourceCalls).toBe(2);
    } else {
      expect(event.task.quality).toBe("standard");
    }
  });

  it("without a plugin system or platform plugin the task fails with the reason", async () => {
    plugins = null;
    let done = ended(manager);
    await manager.addTask({ musicItem: song("1") });
    expect((await done)[0].task.error).toBe("无法获取歌曲源：插件系统不可用");
    plugins = { getAllPlugins: async () => [], getMediaSource: async () => null, getLyric: async () => null };
    done = ended(manager);
    await manager.addTask({ musicItem: song("2", { platform: "kw" }) });
    expect((await done)[0].task.error).toBe("无法获取歌曲源：未找到平台插件：kw");
  });

  it("after a restart unfinished tasks are paused; removing one deletes only its own file", async () => {
    plugins = null;
    await mkdir(folder, { recursive: true });
    const outside = join(dir, "keep.mp3");
    await writeFile(outside, "x");
    const task = (id: string, status: string, tempPath: string) => ({
      ...{ platform: "qq", musicId: id, title: "t", artist: "a", album: "b", quality: "standard", filePath: null },
      ...{ totalBytes: 0, downloadedBytes: 0, mediaSource: null, musicItemRaw: null, error: null },
      id,
      status,
      tempPath,
      createdAt: Number(id),
      updatedAt: 0,
    });
    const inside = join(folder, "t.x.downloading");
    await writeFile(inside, "partial");
    await writeFile(
      join(dir, "download-tasks.json"),
      JSON.stringify({
        tasks: [task("1", "downloading", inside), task("2", "pending", outside), task("3", "error", folder)],
      }),
    );
    manager = makeManager();
    expect((await manager.getAllTasks()).map((t) => [t.id, t.status])).toEqual([
      ["3", "error"],
      ["2", "paused"],
      ["1", "paused"],
    ]);
    for (const id of ["1", "2", "3"]) await manager.removeTask(id);
    expect(await isFile(inside)).toBe(false);
    expect(await isFile(outside)).toBe(true); // not inside the download folders
    expect((await stat(folder)).isDirectory()).toBe(true); // a folder is never removed
    expect(await manager.getAllTasks()).toEqual([]);
  });
});
