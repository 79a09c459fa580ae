// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SettingKey, SettingsMap } from "@/shared/config/settings-schema.generated";
import { assignBinding, clearBinding, formatBinding, normalizeAccelerator, recordKeyPress } from "./accelerators";
import { ShortcutService } from "./shortcut-service";

describe("normalizeAccelerator", () => {
  it.each([
    ["CmdOrCtrl+Shift+P", "$mod+Shift+p"],
    ["CommandOrControl+Alt+1", "$mod+Alt+1"],
    ["ctrl+option+super+K", "Control+Alt+Meta+k"],
    ["CmdOrCtrl+ ", "$mod+Space"],
    ["Shift+up", "Shift+ArrowUp"],
    ["F5", "F5"],
    ["Esc", "Escape"],
    ["CmdOrCtrl+Plus", "$mod++"],
    ["CmdOrCtrl+Shift+Plus", "$mod+Shift++"],
    ["numadd", "+"],
    ["MediaNextTrack", "MediaTrackNext"],
    ["A+B", "b"],
    ["+", ""],
  ])("%j → %j", (text, combination) => {
    expect(normalizeAccelerator(text)).toBe(combination);
  });
});

describe("recording and showing a binding", () => {
  const press = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) =>
    recordKeyPress({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

  it.each([
    ["p", { ctrlKey: true, shiftKey: true }, ["CmdOrCtrl", "Shift", "P"], "Ctrl + Shift + P"],
    ["F5", {}, ["F5"], "F5"],
    ["ArrowUp", { altKey: true }, ["Alt", "ArrowUp"], "Alt + ↑"],
    [" ", { metaKey: true }, ["CmdOrCtrl", " "], "Ctrl + Space"],
    ["+", { ctrlKey: true, shiftKey: true }, ["CmdOrCtrl", "Shift", "Plus"], "Ctrl + Shift + +"],
  ] as const)("%j with %j records %j and shows %j", (key, mods, keys, shown) => {
    expect(press(key, mods)).toEqual(keys);
    expect(formatBinding(keys, "linux")).toBe(shown);
  });

  it("keeps recording while only modifiers are pressed", () => {
    expect(press("Shift", { shiftKey: true })).toBeNull();
    expect(press("Control", { ctrlKey: true })).toBeNull();
  });

  it("names the logo key after the platform", () => {
    expect(formatBinding(["Meta", "Escape", "Delete", "Backspace"], "linux")).toBe("Super + Esc + Del + ⌫");
    expect(formatBinding(["Meta"], "win32")).toBe("Win");
  });

  it("a recorded plus key survives the joined text it is matched from", () => {
    const keys = press("+", { ctrlKey: true })!;
    const reloaded = JSON.parse(JSON.stringify(keys)) as string[];
    expect(normalizeAccelerator(reloaded.join("+"))).toBe("$mod++");
  });
});

describe("assigning and clearing bindings", () => {
  it("a combination taken by another command moves to the new one; other scopes stay", () => {
    const stored = {
      "play/pause": { local: ["CmdOrCtrl", "P"] },
      "skip-next": { local: ["CmdOrCtrl", "N"], global: ["X"] },
    };
    const next = assignBinding(stored, "skip-next", ["CmdOrCtrl", "P"]);
    expect(next).toEqual({
      "play/pause": { local: null },
      "skip-next": { local: ["CmdOrCtrl", "P"], global: ["X"] },
    });
    expect(stored["play/pause"].local).toEqual(["CmdOrCtrl", "P"]);
  });

  it("clearing touches only its command", () => {
    expect(clearBinding({ a: { local: ["K"] }, b: { local: ["J"] } }, "a")).toEqual({
      a: { local: null },
      b: { local: ["J"] },
    });
    expect(clearBinding(undefined, "a")).toEqual({ a: { local: null } });
  });
});

describe("ShortcutService", () => {
  type Listener = (patch: Record<string, unknown>) => void;
  function harness(config: Record<string, unknown>) {
    const listeners: Listener[] = [];
    const sent: string[] = [];
    const service = new ShortcutService(window);
    service.setup({
      appConfig: {
        getSetting: <K extends SettingKey>(key: K) => config[key] as SettingsMap[K],
        onConfigUpdated: (callback) => {
          listeners.push(callback as unknown as Listener);
          return () => {};
        },
      },
      appSync: { sendCommand: (command) => sent.push(command) },
    });
    const change = (patch: Record<string, unknown>) => {
      Object.assign(config, patch);
      for (const listener of listeners) listener(patch);
    };
    return { sent, change };
  }
  const key = (init: KeyboardEventInit, target: EventTarget = document.body) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };
  afterEach(() => {
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  it("a bound combination sends its command and prevents the key's default", () => {
    const { sent } = harness({ "shortCut.shortcuts": { "play/pause": { local: ["CmdOrCtrl", "Shift", "P"] } } });
    const event = key({ key: "P", code: "KeyP", ctrlKey: true, shiftKey: true });
    expect(sent).toEqual(["play/pause"]);
    expect(event.defaultPrevented).toBe(true);
    key({ key: "P", code: "KeyP", ctrlKey: true });
    expect(sent).toEqual(["play/pause"]);
  });

  it("keys typed into a text field keep their effect", () => {
    const { sent } = harness({ "shortCut.shortcuts": { "skip-next": { local: ["K"] } } });
    const input = document.createElement("input");
    document.body.append(input);
    const event = key({ key: "k", code: "KeyK" }, input);
    expect(sent).toEqual([]);
    expect(event.defaultPrevented).toBe(false);
    key({ key: "k", code: "KeyK" });
    expect(sent).toEqual(["skip-next"]);
  });

  it("turning local shortcuts off removes every binding; on restores them", () => {
    const { sent, change } = harness({ "shortCut.shortcuts": { "skip-next": { local: ["F5"] } } });
    change({ "shortCut.enableLocal": false });
    key({ key: "F5", code: "F5" });
    expect(sent).toEqual([]);
    change({ "shortCut.enableLocal": true });
    key({ key: "F5", code: "F5" });
    expect(sent).toEqual(["skip-next"]);
  });

  it("the space bar and the plus key bind as stored; the later of two equal combinations wins", () => {
    const { sent } = harness({
      "shortCut.shortcuts": {
        "volume-up": { local: ["CmdOrCtrl", "Plus"] },
        "skip-previous": { local: ["CmdOrCtrl", " "] },
        "skip-next": { local: ["CmdOrCtrl", " "] },
        "like/dislike": { local: null },
      },
    });
    key({ key: "+", code: "Equal", ctrlKey: true });
    key({ key: " ", code: "Space", ctrlKey: true });
    expect(sent).toEqual(["volume-up", "skip-next"]);
  });
});
