import { describe, expect, it } from "vitest";
import { normalizeCountryCode, normalizeRadioMode } from "./radio-settings";

describe("radio preference readings", () => {
  it.each([
    ["cn ", "CN"],
    [" us", "US"],
    ["CHN", ""],
    ["c1", ""],
    ["", ""],
    [null, ""],
    [42, ""],
    ["ü1", ""],
  ])("country code %j → %j", (stored, shown) => {
    expect(normalizeCountryCode(stored)).toBe(shown);
  });

  it.each([
    ["domestic", "domestic"],
    ["international", "international"],
    ["Domestic", "international"],
    [undefined, "international"],
  ])("radio mode %j → %j", (stored, shown) => {
    expect(normalizeRadioMode(stored)).toBe(shown);
  });
});
