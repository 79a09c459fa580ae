// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { LocalJsonStorage } from "./local-json-storage";
import { LOCAL_KEYS } from "./local-keys";

const k = LOCAL_KEYS.pluginCache;

beforeEach(() => localStorage.clear());

describe("LocalJsonStorage", () => {
  it.each([
    ["absent key", undefined, null],
    ["text that is not JSON", "{oops", null],
    ["JSON null", "null", null],
    ["a number", "0.5", 0.5],
    ["an object", '{"id":"1","platform":"wy"}', { id: "1", platform: "wy" }],
  ])("get of %s", (_name, raw, expected) => {
    if (raw !== undefined) localStorage.setItem(k, raw);
    expect(LocalJsonStorage.get(k)).toEqual(expected);
  });

  it("stores JSON text and removes keys", () => {
    LocalJsonStorage.set(LOCAL_KEYS.playerVolume, 0.8);
    expect(localStorage.getItem("player.volume")).toBe("0.8");
    LocalJsonStorage.remove(LOCAL_KEYS.playerVolume);
    expect(LocalJsonStorage.get(LOCAL_KEYS.playerVolume)).toBeNull();
  });

  it("passes a refused write on to the caller", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => LocalJsonStorage.set(k, cyclic)).toThrow(TypeError);
  });
});
