// The library over a scripted folder: what a scan adds, updates, removes and
// keeps, the queue, the save points and the folder list rules.
import { describe, expect, it, vi } from "vitest";
import { LocalMusicLibrary, type LocalMusicDeps } from "./local-music-library";
import { localTrackId } from "./local-track-id";
import { defaultLocalMusicFile, type LocalMusicFile, type ScannedFile } from "../model/types";

function harness(initial: Record<string, ScannedFile[]> = {}) {
  const disk: Record<string, ScannedFile[]> = { ...initial };
  let doc: LocalMusicFile = defaultLocalMusicFile();
  const saves: number[] = [];
  const parsed: string[] = [];
  let clock = 1_000;
  const timers: Array<() => void> = [];
  const deps: LocalMusicDeps = {
    document: { load: async () => doc, scheduleSave: () => saves.push(parsed.length) },
    // A stand-in host for the two commands the library sends.
    invoke: (async (command: string, args: Record<string, unknown>) => {
      if (command === "local_scan_dir") return disk[(args.folderPath as string).replace(/\/+$/, "")] ?? [];
      if (command === "local_parse_meta") {
        parsed.push(args.filePath as string);
        if ((args.filePath as string).includes("broken")) throw new Error("cannot parse");
        const numbered = /a\.mp3$|downloaded/.test(args.filePath as string);
        return {
          title: (args.filePath as string).includes("untitled") ? null : "T " + args.filePath,
          artist: "A",
          album: null,
          duration: 3.5,
          trackNumber: numbered ? 4 : null,
          discNumber: numbered ? 2 : null,
        };
      }
      throw new Error("unexpected " + command);
    }) as never,
    downloadAt: async (path) => (path.endsWith("downloaded.mp3") ? { platform: "qq", musicId: "42" } : null),
    readExcludedPaths: async () => [],
    now: () => clock++,
    setTimer: (fn) => timers.push(fn),
    warn: () => undefined,
  };
  return {
    library: new LocalMusicLibrary(deps),
    disk,
    saves,
    parsed,
    timers,
    get doc() {
      return doc;
    },
    set doc(d) {
      doc = d;
    },
  };
}

const file = (path: string, size = 10, mtime = 1000.7): ScannedFile => ({ path, size, mtime });

describe("LocalMusicLibrary", () => {
  it("adds, re-parses only changed files, removes gone ones and builds items by the rules", async () => {
    const h = harness({
      "/music": [
        file("/music/a.mp3"),
        file("/music/.mp3"),
        file("/music/untitled.flac"),
        file("/music/downloaded.mp3"),
      ],
    });
    expect(await h.library.syncScanFolders(["/music/"])).toMatchObject({
      added: 4,
      updated: 0,
      removed: 0,
      unchanged: 0,
    });
    const items = await h.library.getAllMusicItems();
    const byPath = Object.fromEntries(items.map((i) => [i.localPath, i]));
    expect(byPath["/music/a.mp3"]).toMatchObject({
      platform: "本地",
      id: localTrackId("/music/a.mp3"),
      title: "T /music/a.mp3",
      duration: 3.5,
      url: "file:///music/a.mp3",
      folder: "/music",
    });
    expect(byPath["/music/a.mp3"]).toMatchObject({ trackNumber: 4, discNumber: 2 });
    expect(byPath["/music/untitled.flac"].title).toBe("untitled");
    expect(byPath["/music/untitled.flac"]).not.toHaveProperty("trackNumber");
    expect(byPath["/music/untitled.flac"]).not.toHaveProperty("discNumber");
    expect(byPath["/music/downloaded.mp3"]).toMatchObject({
      platform: "qq",
      id: "42",
      $slim: true,
      trackNumber: 4,
      discNumber: 2,
    });

    h.parsed.length = 0;
    h.disk["/music"] = [
      file("/music/a.mp3", 10, 2000),
      file("/music/.mp3"),
      file("/music/new.mp3"),
      file("/music/downloaded.mp3"),
    ];
    expect(await h.library.syncScanFolders(["/music"])).toMatchObject({
      added: 1,
      updated: 1,
      removed: 1,
      unchanged: 2,
    });
    expect(h.parsed).toEqual(["/music/new.mp3", "/music/a.mp3"]);
    expect((await h.library.getScanFolders()).map((f) => f.folderPath)).toEqual(["/music/"]);
  });

  it("keeps a folder's songs when it suddenly lists nothing (an unplugged drive)", async () => {
    const h = harness({ "/media/usb": [file("/media/usb/a.mp3"), file("/media/usb/b.mp3")] });
    await h.library.syncScanFolders(["/media/usb"]);
    h.disk["/media/usb"] = [];
    expect(await h.library.syncScanFolders(["/media/usb"])).toMatchObject({ removed: 0, unchanged: 2 });
    expect(await h.library.getAllMusicItems()).toHaveLength(2);
  });

  it("treats folders by case-sensitive keys, drops removed folders with their songs", async () => {
    const h = harness({ "/m/Live": [file("/m/Live/a.mp3")], "/m/live": [file("/m/live/b.mp3")] });
    await h.library.syncScanFolders(["/m/Live", "/m/live", "/m/live/"]);
    expect((await h.library.getScanFolders()).map((f) => f.folderPath)).toEqual(["/m/Live", "/m/live/"]);
    expect(await h.library.getAllMusicItems()).toHaveLength(2);
    await h.library.syncScanFolders(["/m/Live"]);
    expect((await h.library.getAllMusicItems()).map((i) => i.localPath)).toEqual(["/m/Live/a.mp3"]);
  });

  it("saves after every 50th parsed file and at the end; a failed parse keeps the file-name title", async () => {
    const files = Array.from({ length: 120 }, (_, i) => file(`/big/${i === 7 ? "broken" : "s" + i}.mp3`));
    const h = harness({ "/big": files });
    const phases: string[] = [];
    h.library.onScanProgress((p) => {
      if (!phases.includes(p.phase)) phases.push(p.phase);
    });
    await h.library.syncScanFolders(["/big"]);
    expect(h.saves.filter((n) => n === 50 || n === 100 || n === 120).slice(0, 3)).toEqual([50, 100, 120]);
    expect(phases).toEqual(["discovering", "diffing", "parsing", "done"]);
    const broken = (await h.library.getAllMusicItems()).find((i) => i.localPath === "/big/broken.mp3");
    expect(broken).toMatchObject({ title: "broken", artist: "", album: "" });
  });

  it("deletes items until the next scan adds them back; listeners that throw do not stop the others", async () => {
    const h = harness({ "/m": [file("/m/a.mp3")] });
    await h.library.syncScanFolders(["/m"]);
    const seen = vi.fn();
    h.library.onLibraryChanged(() => {
      throw new Error("bad listener");
    });
    h.library.onLibraryChanged(seen);
    const [item] = await h.library.getAllMusicItems();
    await h.library.deleteItems([{ platform: item.platform, id: item.id }]);
    expect(await h.library.getAllMusicItems()).toHaveLength(0);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(await h.library.syncScanFolders(["/m"])).toMatchObject({ added: 1 });
  });

  it("the idle rescan, 60 s after first use, announces a change only when there was one", async () => {
    const h = harness({ "/m": [file("/m/a.mp3")] });
    await h.library.syncScanFolders(["/m"]);
    const changed = vi.fn();
    h.library.onLibraryChanged(changed);
    expect(h.timers).toHaveLength(1);
    h.timers[0]();
    await vi.waitFor(() => expect(h.saves.length).toBeGreaterThan(2));
    expect(changed).not.toHaveBeenCalled();
    h.disk["/m"] = [file("/m/a.mp3"), file("/m/b.mp3")];
    h.timers[0]();
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
  });
});
