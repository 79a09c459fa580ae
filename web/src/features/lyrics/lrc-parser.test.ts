import { describe, expect, it } from "vitest";
import { LrcParser, timeToLrctime } from "./lrc-parser";

const lines = (p: LrcParser) => p.getLyricItems().map((i) => [i.time, i.lrc, i.index]);

describe("LrcParser", () => {
  it.each([
    [
      "several time tags on one line",
      "[00:01.00][00:03.00]A\n[00:02.00]B",
      [
        [1, "A", 0],
        [2, "B", 1],
        [3, "A", 2],
      ],
    ],
    [
      "[m:ss:xx] fields fold from the left",
      "[1:02:03]Hour\n[01:02.50]Min",
      [
        [62.5, "Min", 0],
        [3723, "Hour", 1],
      ],
    ],
    [
      "a last tag without text",
      "[00:01.00]A\n[00:02.00]",
      [
        [1, "A", 0],
        [2, "", 1],
      ],
    ],
    [
      "equal times keep their order",
      "[00:01.00]A\n[00:01.00]B",
      [
        [1, "A", 0],
        [1, "B", 1],
      ],
    ],
    [
      "text without any tag: one line each at 0",
      "first\n second",
      [
        [0, "first", 0],
        [0, " second", 1],
      ],
    ],
    ["a time that is not finite is dropped", "[1..2]Bad\n[00:02.00]Good", [[2, "Good", 0]]],
    ["an empty text", "", []],
  ])("%s", (_what, text, expected) => {
    expect(lines(new LrcParser(text))).toEqual(expected);
  });

  it("reads the meta head, the offset in seconds", () => {
    const p = new LrcParser("[ti:Song]\n[ar:Singer]\n[offset:500]\n[00:01.00]A");
    expect(p.getMeta()).toEqual({ ti: "Song", ar: "Singer", offset: 0.5 });
    expect(p.getPosition(1.2)).toBeNull();
    expect(p.getPosition(1.5)?.lrc).toBe("A");
  });

  it("counts an offset that is not a number as 0, so lookups still find lines", () => {
    const p = new LrcParser("[offset:abc]\n[00:01.00]A");
    expect(p.getMeta().offset).toBe(0);
    expect(p.getPosition(1)?.lrc).toBe("A");
  });

  it("finds the last line at or before a position, at every boundary", () => {
    const p = new LrcParser("[00:01.00]A\n[00:02.00]B\n[00:02.00]B2\n[00:04.00]C");
    const at = (s: number) => p.getPosition(s)?.lrc ?? null;
    expect([at(0), at(0.999), at(1), at(1.5), at(2), at(3.99), at(4), at(1e9)]).toEqual([
      null,
      null,
      "A",
      "A",
      "B2",
      "B2",
      "C",
      "C",
    ]);
    expect(new LrcParser("").getPosition(5)).toBeNull();
    // Without tags every line is at 0: the last one is current.
    expect(new LrcParser("a\nb").getPosition(0)?.lrc).toBe("b");
  });

  it("merges translated lines by exact time", () => {
    const p = new LrcParser("[00:01.00]A\n[00:02.00]B\n[00:03.00]C", {
      translation: "[00:01.00]甲\n[00:02.50]乙\n[00:03.00]丙",
    });
    expect(p.hasTranslation).toBe(true);
    expect(p.getLyricItems().map((i) => i.translation)).toEqual(["甲", "", "丙"]);
    expect(new LrcParser("[00:01.00]A").hasTranslation).toBe(false);
    expect(new LrcParser("[00:01.00]A").getLyricItems()[0]).not.toHaveProperty("translation");
  });

  it("takes the translation as the lyric when there is no lyric text", () => {
    const p = new LrcParser("", { translation: "[00:01.00]甲" });
    expect(lines(p)).toEqual([[1, "甲", 0]]);
    expect(p.hasTranslation).toBe(false);
  });

  it("writes LRC and plain text", () => {
    const p = new LrcParser("[ti:x]\n[00:01.00]A\n[01:02.50]B", { translation: "[00:01.00]甲" });
    expect(p.toString()).toBe("[00:01.00] A\r\n[01:02.50] B");
    expect(p.toString({ withTimestamp: false })).toBe("A\r\nB");
    expect(p.toString({ type: "translation" })).toBe("[00:01.00] 甲\r\n[01:02.50] ");
    expect(new LrcParser("").toString()).toBe("");
  });

  it.each([
    [62.5, "[01:02.50]"],
    [59.996, "[01:00.00]"],
    [0.994, "[00:00.99]"],
    [0.995, "[00:01.00]"],
    [6000, "[100:00.00]"],
  ])("writes %s s as %s", (seconds, tag) => {
    expect(timeToLrctime(seconds)).toBe(tag);
  });
});
