import { describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { resolveLyric, type LyricLookupDeps } from "./lyric-lookup";

const song = (fields: Partial<MusicItem> = {}): MusicItem =>
  ({
    platform: "p",
    id: "1",
    title: "Song",
    artist: "A",
    album: "",
    duration: null,
    artwork: null,
    ...fields,
  }) as MusicItem;

function deps(
  over: Partial<LyricLookupDeps> & { files?: Record<string, string> } = {},
): LyricLookupDeps & { setAssociatedLyric: ReturnType<typeof vi.fn> } {
  const files = over.files ?? {};
  return {
    getMeta: async () => null,
    setAssociatedLyric: vi.fn(async () => undefined),
    getStoredItem: async () => null,
    callPluginMethod: async () => null,
    listSearchPlugins: () => [],
    autoMatchLyric: () => true,
    isFile: async (path) => path in files,
    readText: async (path) => files[path] ?? null,
    fetchText: async () => null,
    ...over,
  } as LyricLookupDeps & { setAssociatedLyric: ReturnType<typeof vi.fn> };
}

describe("resolveLyric, step by step", () => {
  it("1: a stored associated lyric answers first", async () => {
    const d = deps({ getMeta: async () => ({ associatedLyric: { rawLrc: "[00:01]assoc", translation: "tr" } }) });
    expect(await resolveLyric(song({ rawLrc: "own" }), d)).toEqual({ rawLrc: "[00:01]assoc", translation: "tr" });
  });

  it("1: an associated song is asked and the answer stored; one pointing at itself is skipped", async () => {
    const other = song({ platform: "q", id: "9" });
    const call = vi.fn(async () => ({ translation: "only translation" }));
    const d = deps({ getMeta: async () => ({ associatedLyric: { musicItem: other } }), callPluginMethod: call });
    expect(await resolveLyric(song(), d)).toEqual({ rawLrc: "only translation" });
    expect(d.setAssociatedLyric).toHaveBeenCalledWith("p", "1", { musicItem: other, rawLrc: "only translation" });

    const self = deps({
      getMeta: async () => ({ associatedLyric: { musicItem: song({ id: 1 as unknown as string }) } }),
    });
    expect(await resolveLyric(song({ rawLrc: "own", lrc: "u" }), self)).toEqual({ rawLrc: "own", lrc: "u" });
  });

  it("3: an empty .lrc beside the file gives way to the .txt, with its -tr translation", async () => {
    const d = deps({
      files: { "/m/Song.lrc": "", "/m/Song.txt": "[00:01]from txt", "/m/Song-tr.txt": "[00:01]译文" },
    });
    expect(await resolveLyric(song({ localPath: "/m/Song.mp3" }), d)).toEqual({
      rawLrc: "[00:01]from txt",
      translation: "[00:01]译文",
      lrc: "/m/Song.txt",
    });
  });

  it("3: the download path wins over the local path, then the stored copy's path", async () => {
    const d = deps({
      getMeta: async () => ({ downloadData: { path: "/dl/Song.flac" } }),
      files: { "/dl/Song.lrc": "download", "/m/Song.lrc": "local" },
    });
    expect((await resolveLyric(song({ localPath: "/m/Song.mp3" }), d))?.rawLrc).toBe("download");
    const stored = deps({
      getStoredItem: async () => ({ localPath: "/s/Song.ogg" }),
      files: { "/s/Song.LRC": "stored" },
    });
    expect((await resolveLyric(song(), stored))?.rawLrc).toBe("stored");
  });

  it("4 and 5: the plugin, then the lyric address it names", async () => {
    const plugin = deps({ callPluginMethod: async () => ({ rawLrc: "plugin lyric" }) });
    expect(await resolveLyric(song(), plugin)).toEqual({ rawLrc: "plugin lyric", translation: undefined });
    const address = deps({
      callPluginMethod: async () => ({ lrc: "http://127.0.0.1/l.lrc" }),
      fetchText: async (url) => (url === "http://127.0.0.1/l.lrc" ? "fetched" : null),
    });
    expect(await resolveLyric(song(), address)).toEqual({ rawLrc: "fetched", lrc: "http://127.0.0.1/l.lrc" });
  });

  it("6: an automatic match on the lyric sources is stored as the associated lyric; 7: else null", async () => {
    const candidate = { platform: "lyr", id: "5", title: "Song", artist: "A" };
    const call = vi.fn(async ({ platform, method }: { platform: string; method: string }) => {
      if (method === "search") return { data: [candidate] };
      if (platform === "lyr" && method === "getLyric") return { rawLrc: "matched" };
      return null;
    });
    const d = deps({ callPluginMethod: call, listSearchPlugins: () => [{ platform: "lyr" }] });
    expect(await resolveLyric(song(), d)).toEqual({ rawLrc: "matched", translation: undefined });
    expect(d.setAssociatedLyric).toHaveBeenCalledWith(
      "p",
      "1",
      expect.objectContaining({ musicItem: candidate, rawLrc: "matched" }),
    );

    const off = deps({
      callPluginMethod: call,
      listSearchPlugins: () => [{ platform: "lyr" }],
      autoMatchLyric: () => false,
    });
    expect(await resolveLyric(song(), off)).toBeNull();
  });
});
