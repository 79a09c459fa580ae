import { describe, expect, it } from "vitest";
import { queryFontFamilies, typedFontSize } from "./lyric-settings-section";

describe("lyric settings", () => {
  it.each([
    ["90", null],
    ["12.5", 12.5],
    ["12", 12],
    ["80", 80],
    ["11.9", null],
    ["abc", null],
    ["", null],
  ])("the typed size %s commits %s", (text, size) => {
    expect(typedFontSize(text)).toBe(size);
  });

  it("offers one font per family, only the default without the query or when it fails", async () => {
    const font = (family: string, fullName: string) => ({
      family,
      fullName,
      postscriptName: fullName,
      style: "Regular",
    });
    expect(await queryFontFamilies(async () => [font("A", "A Bold"), font("B", "B"), font("A", "A Light")])).toEqual([
      font("A", "A Bold"),
      font("B", "B"),
    ]);
    expect(await queryFontFamilies(undefined)).toEqual([]);
    expect(await queryFontFamilies(() => Promise.reject(new Error("denied")))).toEqual([]);
  });
});
