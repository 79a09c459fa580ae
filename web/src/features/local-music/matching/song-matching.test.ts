import { describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { buildMatchQueries, durationSeconds, matchMusicItem, rankCandidates, scoreCandidate } from "./song-matching";

const song = (fields: Partial<MusicItem>): MusicItem =>
  ({ platform: "p", id: "1", title: "", artist: "", album: "", duration: null, artwork: null, ...fields }) as MusicItem;

describe("scoreCandidate", () => {
  it.each([
    // query title, query artist, duration, candidate, score
    ["Song (Live)", "A", 200, { title: "song", artist: "a", duration: 200 }, 165],
    ["Song", "", -1, { title: "Song 伴奏" }, -20],
    ["Song", "A/B", -1, { title: "Song", artist: "b、a" }, 155],
    ["Song", "A", -1, { title: "Song", artist: "A feat. X" }, 145],
    ["Song", "A", -1, { title: "Song", artist: "Z" }, 75],
    ["Hello World", "", -1, { title: "hello-world" }, 92],
    ["Song", "", 200, { title: "Song", duration: 208 }, 115],
    ["Song", "", 200, { title: "Song", duration: "3:00" }, 100],
    ["Song", "", 200, { title: "Song", duration: 230 }, 35],
    ["Song", "", -1, { title: "Other" }, null],
    ["", "", -1, { title: "Song" }, null],
  ])("%s by %s vs %o → %s", (title, artist, duration, candidate, expected) => {
    expect(scoreCandidate(title, artist, duration, candidate)).toBe(expected);
  });

  it("ranks with the threshold of 60 and keeps input order on ties", () => {
    const list = [{ title: "Song 伴奏" }, { title: "Song", id: "a" }, { title: "song", id: "b" }, { title: "x" }];
    expect(rankCandidates(list, "Song", "", -1, true).map((c) => c.id ?? c.title)).toEqual(["a", "b"]);
    expect(rankCandidates(list, "Song", "", -1, false)).toHaveLength(4);
    expect(rankCandidates(null, "Song", "", -1, true)).toEqual([]);
  });

  it.each([
    [215, 215],
    [215000, 215],
    ["215", 215],
    ["3:35", 215],
    ["1:00:05", 3605],
    ["abc", -1],
    [0, -1],
    [-3, -1],
  ])("duration %s → %s", (value, seconds) => expect(durationSeconds(value)).toBe(seconds));
});

describe("buildMatchQueries", () => {
  it("splits a dashed title of a song without artist", () => {
    expect(buildMatchQueries(song({ title: "X - Y" })).map((q) => [q.title, q.artist])).toEqual([
      ["X - Y", ""],
      ["Y", "X"],
      ["X", "Y"],
    ]);
  });
  it("uses the file stem, skips repeats and keeps at most four", () => {
    const queries = buildMatchQueries(song({ title: "Song", artist: "未知歌手", localPath: "/m/Artist - Song.flac" }));
    expect(queries.map((q) => q.keyword)).toEqual(["Song", "Song Artist", "Artist Song"]);
    expect(buildMatchQueries(song({ title: "A - B", localPath: "/m/C - D.mp3" }))).toHaveLength(4);
    expect(buildMatchQueries(song({ title: "  " }))).toEqual([]);
  });
});

describe("matchMusicItem", () => {
  it("searches query by query and plugin by plugin, skips the local and own platform and failing plugins", async () => {
    const calls: string[] = [];
    const callPluginMethod = vi.fn(async ({ platform, args }: { platform: string; args: unknown[] }) => {
      calls.push(`${platform}:${args[0]}`);
      if (platform === "broken") throw new Error("down");
      if (platform === "good") return { data: [{ title: "nope" }, { title: "Song", artist: "A", id: "7" }] };
      return { data: [] };
    });
    const match = await matchMusicItem({
      musicItem: song({ title: "Song", artist: "A" }),
      plugins: [{ platform: "本地" }, { platform: "p" }, { platform: "broken" }, { platform: "good" }],
      searchType: "music",
      callPluginMethod,
      extract: (candidate) => (candidate.id === "7" ? "cover-url" : null),
    });
    expect(match).toMatchObject({ result: "cover-url", platform: "good", candidate: { id: "7" } });
    expect(calls).toEqual(["broken:Song a", "good:Song a"]);
  });
  it("answers null without queries or plugins", async () => {
    const base = { searchType: "music", callPluginMethod: vi.fn(), extract: () => 1 };
    expect(await matchMusicItem({ ...base, musicItem: song({ title: "" }), plugins: [{ platform: "x" }] })).toBeNull();
    expect(await matchMusicItem({ ...base, musicItem: song({ title: "S" }), plugins: [] })).toBeNull();
  });
});
