import { describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { LocalFilesPlugin, localFileId, type LocalSourceEnvironment } from "./local-files-plugin";

const song = (fields: Partial<MusicItem>): MusicItem =>
  ({
    platform: "本地",
    id: "x1",
    title: "Song",
    artist: "A",
    album: "",
    duration: null,
    artwork: null,
    ...fields,
  }) as MusicItem;

function plugin(
  commands: Record<string, (args: Record<string, unknown>) => unknown>,
  env: Partial<LocalSourceEnvironment> | null = null,
) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const handler = commands[command];
    if (!handler) throw new Error("no " + command);
    return handler(args);
  });
  const fullEnv =
    env &&
    ({
      callPluginMethod: async () => null,
      listSearchPlugins: () => [{ platform: "web" }],
      autoMatchCover: () => true,
      getMatchedArtwork: async () => null,
      setMatchedArtwork: async () => undefined,
      ...env,
    } as LocalSourceEnvironment);
  let clock = 0;
  const p = new LocalFilesPlugin(fullEnv, { invoke: invoke as never, text: () => undefined, now: () => clock });
  return { p, invoke, tick: (ms: number) => (clock += ms) };
}

describe("LocalFilesPlugin", () => {
  it("plays and reads the lyric of a song known only by its file URL", async () => {
    const { p } = plugin({
      local_read_lyric: ({ filePath }) => (filePath === "/m/a b.mp3" ? "[00:01]hi" : null),
      fs_is_file: ({ path }) => path === "/m/a b.mp3",
    });
    const s = song({ url: "file:///m/a%20b.mp3" });
    expect((await p.getMediaSource(s))?.url).toContain("a%20b.mp3");
    expect(await p.getLyric(s)).toEqual({ rawLrc: "[00:01]hi" });
    expect(await p.getMediaSource(song({ url: "relative.mp3" }))).toBeNull();
  });

  it("answers no address for a file that is not there or cannot be checked", async () => {
    const gone = plugin({ fs_is_file: () => false });
    expect(await gone.p.getMediaSource(song({ localPath: "/m/gone.mp3" }))).toBeNull();
    const failing = plugin({ fs_is_file: () => Promise.reject(new Error("denied")) });
    expect(await failing.p.getMediaSource(song({ localPath: "/m/a.mp3" }))).toBeNull();
  });

  it("imports the audio files of a folder, capital extensions too", async () => {
    const { p } = plugin({ fs_read_dir: () => ["LOUD.MP3", "notes.txt", "sub"] });
    const items = await p.importMusicSheet("/m");
    expect(items.map((i) => [i.title, i.localPath, i.artist, i.id])).toEqual([
      ["LOUD", "/m/LOUD.MP3", "未知歌手", localFileId("/m/LOUD.MP3")],
    ]);
  });

  it("takes the embedded cover, then one beside the file, and never matches online then", async () => {
    const search = vi.fn(async () => ({ data: [] }));
    const embedded = plugin({ local_export_cover: () => "/cache/covers/x.jpg" }, { callPluginMethod: search });
    expect(decodeURIComponent((await embedded.p.getMusicInfo(song({ localPath: "/m/a.mp3" })))!.artwork)).toContain(
      "/cache/covers/x.jpg",
    );
    const beside = plugin(
      { local_export_cover: () => null, fs_is_file: ({ path }) => path === "/m/folder.png" },
      { callPluginMethod: search },
    );
    expect(decodeURIComponent((await beside.p.getMusicInfo(song({ localPath: "/m/a.mp3" })))!.artwork)).toContain(
      "/m/folder.png",
    );
    expect(search).not.toHaveBeenCalled();
  });

  it("remembers a failed online match for 5 minutes", async () => {
    const search = vi.fn(async () => ({ data: [] }));
    const { p, tick } = plugin(
      { local_export_cover: () => null, fs_is_file: () => false },
      { callPluginMethod: search },
    );
    const s = song({ localPath: "/m/a.mp3" });
    expect(await p.getMusicInfo(s)).toBeNull();
    const first = search.mock.calls.length;
    expect(first).toBeGreaterThan(0);
    expect(await p.getMusicInfo(s)).toBeNull();
    expect(search.mock.calls.length).toBe(first);
    tick(300_001);
    await p.getMusicInfo(s);
    expect(search.mock.calls.length).toBe(first * 2);
  });
});
