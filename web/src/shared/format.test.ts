import { describe, expect, it } from "vitest";
import { formatBytes } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, undefined, "0 B"],
    [-5, undefined, "0 B"],
    [Number.NaN, undefined, "0 B"],
    [Number.POSITIVE_INFINITY, undefined, "0 B"],
    [512, undefined, "512.0 B"],
    [1023, undefined, "1023.0 B"],
    [1024, undefined, "1.0 KB"],
    [1536, undefined, "1.5 KB"],
    [5 * 1024 ** 3, 2, "5.00 GB"],
    [3 * 1024 ** 5, undefined, "3072.0 TB"],
  ])("%s bytes (decimals %s) → %s", (bytes, decimals, text) => {
    expect(formatBytes(bytes, decimals)).toBe(text);
  });
});
