import { describe, expect, it } from "vitest";
import { countryLabel, languageLabel } from "./labels";

describe("facet labels", () => {
  it.each([
    [["TW"], "中国台湾"],
    [["hk", "Hong Kong"], "中国香港"],
    [["DE", "Germany"], "德国"],
    [["XX", "  Nowhere "], "Nowhere"],
    [["XX"], "XX"],
  ])("country %j → %s", (args, label) => {
    expect(countryLabel(...(args as [string, string?]))).toBe(label);
  });

  it.each([
    ["", ""],
    ["english", "英语"],
    ["English, german,", "英语 / 德语"],
    ["deutsch fränkisch", "法兰克德语"],
    ["swiss german", "德语"],
    ["zh", "中文"],
    ["klingon", "Klingon"],
  ])("language %j → %s", (text, label) => {
    expect(languageLabel(text)).toBe(label);
  });
});
