import { describe, expect, it } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { desktopLyricLine } from "./desktop-lyric-text";
import { fontFamilyOf, lyricFontSize, scrollOffset } from "./lyric-style";

const item = (title: string, artist: string) => ({ platform: "qq", id: "1", title, artist }) as MusicItem;

describe("the desktop lyric line", () => {
  it.each([
    ["before the main window answered", undefined, null, ""],
    ["nothing loaded", null, null, "暂无歌词"],
    ["a track without a current line", item("Song", "Singer"), null, "Song - Singer"],
    ["a track without an artist", item("Song", ""), null, "Song - "],
    ["the current line", item("Song", "Singer"), { time: 1, lrc: "Line", index: 0 }, "Line"],
  ])("%s", (_what, music, line, text) => {
    expect(desktopLyricLine(music as MusicItem | null | undefined, line, "暂无歌词")).toBe(text);
  });

  it("falls back for a stored null and reads the font family", () => {
    expect(lyricFontSize(null)).toBe(54);
    expect(lyricFontSize(48)).toBe(48);
    expect(fontFamilyOf({ family: "Noto Serif" })).toBe("Noto Serif");
    expect(fontFamilyOf({ family: "" })).toBeUndefined();
    expect(fontFamilyOf(null)).toBeUndefined();
  });

  it.each([
    ["before half the line is sung: still", 10.5, 10, 12, { left: 0, moving: false }],
    ["past half: moving, 1.1 × ahead", 10.8, 10, 12, { left: -110, moving: true }],
    ["never beyond its end", 11.99, 10, 12, { left: -400, moving: true }],
    ["the last line spans 5 s", 11, 10, undefined, { left: 0, moving: false }],
    ["the last line past half of 5 s", 12, 10, undefined, { left: -110, moving: true }],
  ])("%s", (_what, currentTime, lineTime, nextTime, expected) => {
    const r = scrollOffset({ currentTime, lineTime, nextTime, contentWidth: 1000, boxWidth: 600 });
    expect(r.moving).toBe(expected.moving);
    expect(r.left).toBeCloseTo(expected.left, 6);
  });
});
