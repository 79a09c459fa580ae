// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  currentWindowLabel,
  emitEvent,
  globalContextReady,
  installGlobalContext,
  invokeCommand,
  listenEvent,
  serviceValue,
  subscribeEvent,
} from "./bridge";
import { installFakeShell, removeFakeShell, settle } from "../testing/fake-shell";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("outside the desktop shell", () => {
  it("answers commands with null after one warning, and events do nothing", async () => {
    await expect(invokeCommand("fs_is_file", { path: "/a" })).resolves.toBeNull();
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(console.warn).toHaveBeenCalledWith("[OvaneBridge] Environment is not Ovane, skip invoke: fs_is_file", {
      path: "/a",
    });
    const stop = await listenEvent("x", () => {});
    await expect(stop()).resolves.toBeUndefined();
    await expect(emitEvent("x", 1)).resolves.toBeUndefined();
    expect(currentWindowLabel()).toBe("main");
  });

  it("keeps the defaults and is ready at once", async () => {
    installGlobalContext();
    await globalContextReady();
    expect(window.globalContext.appVersion).toBe("");
    expect(window.globalContext.appPath).toEqual({ defaultDownloadPath: "", temp: "", userData: "", res: "" });
    expect(window.globalContext.platform).toBe("linux");
    expect(window.globalContext.isWin10OrAbove).toBe(false);
  });
});

describe("inside the shell", () => {
  it("fills the global context from the host, taking appPath whole", async () => {
    const shell = installFakeShell("lyric");
    shell.commands.set("global_context_get", () => ({
      appVersion: "2.0.0",
      appPath: { userData: "/u" },
      platform: "linux",
    }));
    installGlobalContext();
    const record = window.globalContext;
    await settle();
    expect(window.globalContext).toBe(record);
    expect(record.appVersion).toBe("2.0.0");
    expect(record.appPath).toEqual({ userData: "/u" });
    expect(record.wayland).toBe(false);
    expect(currentWindowLabel()).toBe("lyric");
  });

  it("hands out the simulated services' texts only when the host sent them", async () => {
    const shell = installFakeShell();
    shell.commands.set("global_context_get", () => ({ appVersion: "2.0.0" }));
    installGlobalContext();
    await settle();
    expect(serviceValue("account.origin")).toBeUndefined();
    shell.commands.set("global_context_get", () => ({ serviceValues: { "account.origin": "https://a.test", n: 1 } }));
    installGlobalContext();
    await settle();
    expect(serviceValue("account.origin")).toBe("https://a.test");
    expect(serviceValue("n")).toBeUndefined();
    expect(serviceValue("toString")).toBeUndefined();
  });

  it("passes command failures on as rejections, and never rejects events", async () => {
    const shell = installFakeShell();
    shell.commands.set("exit_app", () => {
      throw "失败了";
    });
    await expect(invokeCommand("exit_app")).rejects.toBe("失败了");
    shell.listen = () => Promise.reject("refused");
    shell.emit = () => Promise.reject("refused");
    const stop = await listenEvent("e", () => {});
    expect(typeof stop).toBe("function");
    await expect(emitEvent("e", 1)).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith("[OvaneBridge] Failed to listen event e:", "refused");
    expect(console.error).toHaveBeenCalledWith("[OvaneBridge] Failed to emit event e:", "refused");
  });

  it("delivers a page's own events to its listeners", async () => {
    installFakeShell();
    const got: unknown[] = [];
    await listenEvent("e", (p) => got.push(p));
    await emitEvent("e", { n: 1 });
    await settle();
    expect(got).toEqual([{ n: 1 }]);
  });

  it("removes a subscription ended before the host confirmed it", async () => {
    const shell = installFakeShell();
    shell.holdListens();
    const got: unknown[] = [];
    const stop = subscribeEvent("e", (p) => got.push(p));
    stop();
    // an event the host delivers before its confirmation arrives is not heard
    await shell.emit("e", 1);
    await settle();
    shell.releaseListens();
    await settle();
    await shell.emit("e", 2);
    await settle();
    expect(got).toEqual([]);
    expect(shell.listenerCount("e")).toBe(0);
  });

  it("ends a confirmed subscription on the host", async () => {
    const shell = installFakeShell();
    const got: unknown[] = [];
    const stop = subscribeEvent("e", (p) => got.push(p));
    await settle();
    expect(shell.listenerCount("e")).toBe(1);
    stop();
    stop();
    await settle();
    expect(shell.listenerCount("e")).toBe(0);
  });
});

// Checked by the type check, not at run time: the calls below are never made.
describe("calls typed by the command list", () => {
  it("refuses a missing or undeclared key, a wrong type and arguments to a command without any", () => {
    const calls = [
      // @ts-expect-error: fs_read_head needs its length
      () => invokeCommand("fs_read_head", { path: "/a" }),
      // @ts-expect-error: fs_is_file takes no `extra`
      () => invokeCommand("fs_is_file", { path: "/a", extra: 1 }),
      // @ts-expect-error: the length is a number
      () => invokeCommand("fs_read_head", { path: "/a", length: "2" }),
      // @ts-expect-error: get_cache_size takes no arguments
      () => invokeCommand("get_cache_size", { path: "/a" }),
    ];
    const answer = async (): Promise<number | null> => invokeCommand("get_cache_size");
    expect([...calls, answer]).toHaveLength(5);
  });
});
