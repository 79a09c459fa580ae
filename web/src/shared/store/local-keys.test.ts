import { describe, expect, it } from "vitest";
import { LOCAL_KEYS } from "./local-keys";

describe("LOCAL_KEYS", () => {
  it("names each stored key once", () => {
    const keys = Object.values(LOCAL_KEYS);
    expect(new Set(keys).size).toBe(keys.length);
  });
});
