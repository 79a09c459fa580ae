import { describe, expect, it } from "vitest";
import { stringifyIncrementally } from "./incremental-json";

class WithToJson {
  toJSON() {
    return { as: "json" };
  }
}

describe("stringifyIncrementally", () => {
  it.each([
    ["a record of lists and records", { a: [1, "x", null, { b: [true, false] }], c: { d: { e: { f: [1, 2] } } } }],
    ["members without a JSON form", { u: undefined, f: () => 1, k: 1, list: [undefined, () => 2, 3], last: undefined }],
    ["only members without a JSON form", { u: undefined }],
    ["values with toJSON and dates", { t: new WithToJson(), when: new Date(0), list: [new WithToJson()] }],
    ["texts that need escaping", { 'quote"key': "line\nbreak \u2028 歌词 \ud83c\udfb5", [""]: "" }],
    ["empty containers", { a: [], o: {}, n: [[], [{}]] }],
    ["a top-level list", [1, { a: 2 }, [3]]],
    ["a number", 5],
  ])("writes %s as JSON.stringify does", async (_name, value) => {
    expect(await stringifyIncrementally(value)).toBe(JSON.stringify(value));
  });

  it("hands the main thread back once a slice of time is used up", async () => {
    let clock = 0;
    let yields = 0;
    const items: Record<string, { n: number }> = {};
    for (let i = 0; i < 100; i++) items["k" + i] = { n: i };
    const doc = { items, relations: Array.from({ length: 100 }, (_, i) => ({ i })) };
    const text = await stringifyIncrementally(doc, {
      sliceMs: 10,
      checkEvery: 1,
      now: () => (clock += 1),
      yieldNow: async () => {
        yields += 1;
      },
    });
    expect(text).toBe(JSON.stringify(doc));
    // About one yield per ten ticks of the clock, one tick per member.
    expect(yields).toBeGreaterThan(20);
  });
});
