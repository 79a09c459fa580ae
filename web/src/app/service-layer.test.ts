// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "@/shared/testing/fake-shell";

const CORE_KEYS = [
  "@infra/app-config",
  "@infra/system-util",
  "@infra/fs-util",
  "@infra/logger",
  "@infra/i18n",
  "@infra/request-forwarder",
];
const LATER_KEYS = [
  "@infra/themepack",
  "@infra/music-sheet",
  "@infra/media-meta",
  "@infra/download-manager",
  "@infra/local-music",
  "@infra/backup",
  "@infra/plugin-manager",
  "@infra/netease-account",
];

function infraKeys(): string[] {
  return Object.keys(window).filter((key) => key.startsWith("@infra/"));
}

beforeEach(() => {
  vi.resetModules();
  for (const key of infraKeys()) delete (window as unknown as Record<string, unknown>)[key];
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

// Each case imports the whole wiring afresh (every feature's installer), which
// on a loaded two-core machine can take longer than the default 5 s.
describe("installBridges", { timeout: 30_000 }, () => {
  it.each([
    ["outside the shell", null, "@infra/app-sync"],
    ["main window", "main", "@infra/app-sync"],
    ["lyric window", "lyric", "@infra/app-sync-auxiliary"],
    ["mini-mode window", "minimode", "@infra/app-sync-auxiliary"],
  ] as const)("%s gets exactly its keys, in order", async (_name, label, syncKey) => {
    if (label) {
      const shell = installFakeShell(label);
      shell.commands.set("global_context_get", () => ({}));
    }
    (await import("./service-layer")).composeServiceLayer();
    expect(infraKeys()).toEqual([...CORE_KEYS, syncKey, ...LATER_KEYS]);
    expect(window.globalContext.appVersion).toBe("");
    expect(console.log).toHaveBeenCalledWith("[OvaneBridge] Synchronously auto-injected all context bridges.");
  });

  it("stops at a failing step, keeps the earlier objects and logs", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeShell("main");
    Object.defineProperty(window, "@infra/logger", {
      configurable: true,
      set() {
        throw new Error("read-only");
      },
    });
    (await import("./service-layer")).composeServiceLayer();
    delete (window as unknown as Record<string, unknown>)["@infra/logger"];
    expect(infraKeys()).toEqual(["@infra/app-config", "@infra/system-util", "@infra/fs-util"]);
    expect(error).toHaveBeenCalledWith("[OvaneBridge] Failed to synchronously inject bridges:", expect.any(Error));
  });
});
