import { describe, expect, it } from "vitest";
import { centredScrollTop } from "./lyric-list";
import { lyricFileName, offsetLabel } from "./lyric-file";

describe("full-screen lyric", () => {
  it.each([
    ["a/b:c", "lrc", "a_b_c.lrc"],
    ['x*?"<>|\\y', "txt", "x_______y.txt"],
    ["", "lrc", "lyrics.lrc"],
    [null, "txt", "lyrics.txt"],
  ] as const)("names the file of %s", (title, ext, name) => {
    expect(lyricFileName(title, ext)).toBe(name);
  });

  it.each([
    [0, "无偏移"],
    [1.5, "+1.5s"],
    [-0.5, "-0.5s"],
    [5, "+5.0s"],
  ])("labels the offset %s as %s", (seconds, text) => {
    expect(offsetLabel(seconds, "无偏移")).toBe(text);
  });

  it("puts the line's middle at the list's middle", () => {
    expect(centredScrollTop(1000, 40, 600)).toBe(720);
  });
});

import { associatedLyricOf, initialLyricQuery } from "./search-lyric-modal";
import type { MusicItem } from "@/shared/music/records";

describe("lyric search", () => {
  it("starts from the title and the artist", () => {
    expect(initialLyricQuery({ title: "Song", artist: "Singer" })).toBe("Song Singer");
    expect(initialLyricQuery({ title: "Song", artist: "" })).toBe("Song");
    expect(initialLyricQuery(null)).toBe("");
  });

  it("links the lyric, or a translation alone as the lyric, or nothing", () => {
    const result = { platform: "kw", id: "9" } as MusicItem;
    expect(associatedLyricOf(result, { rawLrc: "[00:01.00]A", translation: "[00:01.00]甲" })).toEqual({
      musicItem: result,
      rawLrc: "[00:01.00]A",
      translation: "[00:01.00]甲",
    });
    expect(associatedLyricOf(result, { translation: "[00:01.00]甲" })).toEqual({
      musicItem: result,
      rawLrc: "[00:01.00]甲",
    });
    expect(associatedLyricOf(result, { rawLrc: "" })).toBeNull();
    expect(associatedLyricOf(result, null)).toBeNull();
  });
});
