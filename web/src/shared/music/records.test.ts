import { describe, expect, it } from "vitest";
import { isSameMusicItem, musicItemKey, nextRepeatMode, RepeatMode, sanitizeFileName, toText } from "./records";

describe("song keys and identity", () => {
  it.each([
    ["wy", 123, "wy", "123", true],
    ["wy", "0123", "wy", "123", false],
    ["本地", "/a.mp3", "本地", "/a.mp3", true],
    ["wy", "1", "本地", "1", false],
  ])("musicItemKey(%s, %s) vs (%s, %s) equal: %s", (p1, id1, p2, id2, same) => {
    expect(musicItemKey(p1, id1) === musicItemKey(p2, id2)).toBe(same);
  });

  it("keeps platform and id apart with NUL", () => {
    expect(musicItemKey("a", "b")).toBe("a\u0000b");
    // "ab"+"c" and "a"+"bc" must not collide
    expect(musicItemKey("ab", "c")).not.toBe(musicItemKey("a", "bc"));
  });

  it.each([
    [{ platform: "wy", id: 5 }, { platform: "wy", id: "5" }, true],
    [{ platform: "本地", id: "5" }, { platform: "wy", id: "5" }, false],
    [{ platform: "wy", id: "5" }, null, false],
    [undefined, { platform: "wy", id: "5" }, false],
    [{ platform: "wy", id: "5" }, { platform: "wy", id: "6" }, false],
  ])("isSameMusicItem(%j, %j) = %s", (a, b, same) => {
    expect(isSameMusicItem(a, b)).toBe(same);
  });
});

describe("sanitizeFileName", () => {
  it.each([
    ["...", 200, "_"],
    ["con", 200, "_con"],
    ["COM7", 200, "_COM7"],
    ["COM10", 200, "COM10"],
    ["LPT1.txt", 200, "LPT1.txt"],
    ["a/b", 200, "a_b"],
    ['<>:"/\\|?*', 200, "_________"],
    ["\u0001\u0002\u009f", 200, "_"],
    ["song. . ", 200, "song"],
    ["a\u007fb", 200, "ab"],
    ["abcdef", 3, "abc"],
    // the cut comes after trimming, so a cut name may end in a space
    ["ab cd", 3, "ab "],
    // a pair that straddles the limit is dropped whole, never split
    ["ab\u{1F3B5}c", 3, "ab"],
    ["ab\u{1F3B5}c", 4, "ab\u{1F3B5}"],
    ["歌手 - 歌名.", 200, "歌手 - 歌名"],
  ])("%j (limit %i) -> %j", (input, limit, expected) => {
    expect(sanitizeFileName(input, limit)).toBe(expected);
  });

  it("never leaves a lone surrogate at the default limit", () => {
    const name = "x".repeat(199) + "\u{1F3B5}";
    const out = sanitizeFileName(name);
    expect(out).toBe("x".repeat(199));
    expect(/[\ud800-\udbff]$/.test(out)).toBe(false);
  });
});

describe("toText", () => {
  it.each([
    ["text", "text"],
    [null, "null"],
    [undefined, "undefined"],
    [42, "42"],
    [true, "true"],
    [10n, "10"],
    [{ a: 1 }, '{"a":1}'],
    [[1, "x"], '[1,"x"]'],
    [new Error("boom"), "{}"],
  ])("%s -> %s", (value, expected) => {
    expect(toText(value)).toBe(expected);
  });

  it("falls back to the plain form for a cycle", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toText(cyclic)).toBe("[object Object]");
  });
});

describe("repeat cycle", () => {
  it("returns to queue-repeat after three steps", () => {
    const seen = [RepeatMode.Queue];
    for (let i = 0; i < 3; i++) seen.push(nextRepeatMode(seen[seen.length - 1]));
    expect(seen).toEqual(["queue-repeat", "shuffle", "loop", "queue-repeat"]);
  });
});
