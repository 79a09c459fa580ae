// @vitest-environment jsdom
// The main window's page start: the shell renders once the steps before it
// are done and replaces the page's static splash; the rest of the start-up
// runs behind it, and a failure or the time-out there still ends in the
// error screen (a time-out screen gives way to the application later). The
// pages and dialogs no first screen shows are fetched only after all that.
import { act } from "react";
import { createMemoryRouter } from "react-router";
import i18next from "i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bootstrap = vi.hoisted(() => ({ run: vi.fn<() => Promise<() => Promise<void>>>() }));
vi.mock("./main-bootstrap", () => ({ bootstrapMainWindow: () => bootstrap.run() }));
vi.mock("./navigation", () => ({
  appRouter: () => createMemoryRouter([{ path: "/", element: <div id="shell">shell</div> }]),
}));
vi.mock("@/shared/i18n/i18n-service", () => ({ i18nClient: () => ({ instance: i18next.createInstance() }) }));
const later = vi.hoisted(() => ({ preload: vi.fn() }));
vi.mock("./later-parts", () => ({ preloadLaterParts: later.preload }));

const { startMainWindow, BOOTSTRAP_TIMEOUT_MS } = await import("./main-window");

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const shown = () => ({
  splash: !!document.getElementById("startup-splash"),
  shell: !!document.getElementById("shell"),
  heading: document.querySelector("h1")?.textContent ?? null,
});

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  document.body.innerHTML = '<div id="root"></div><div id="startup-splash">正在启动 QirvoPlayer…</div>';
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("main window start", () => {
  it("shows the shell while the rest of the start-up is still running, and fetches the later parts after it", async () => {
    later.preload.mockClear();
    const rest = deferred();
    bootstrap.run.mockResolvedValue(() => rest.promise);
    let started!: Promise<void>;
    await act(async () => {
      started = startMainWindow();
    });
    expect(shown()).toEqual({ splash: false, shell: true, heading: null });
    expect(later.preload).not.toHaveBeenCalled();
    await act(async () => rest.resolve());
    await started;
    expect(shown()).toEqual({ splash: false, shell: true, heading: null });
    expect(later.preload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["before the first render", () => Promise.reject(new Error("settings unreadable"))],
    ["behind the shown shell", () => Promise.resolve(() => Promise.reject(new Error("sheet store unreadable")))],
  ])("a failure %s ends in the error screen", async (_when, run) => {
    bootstrap.run.mockImplementation(run);
    await act(async () => startMainWindow());
    expect(shown()).toEqual({ splash: false, shell: false, heading: "⚠️ 播放器初始化异常 (Renderer Error)" });
    expect(document.querySelector("pre")?.textContent).toMatch(/unreadable/);
  });

  it("a time-out behind the shell shows the time-out screen, and the application once the start-up ends", async () => {
    vi.useFakeTimers();
    const rest = deferred();
    bootstrap.run.mockResolvedValue(() => rest.promise);
    let started!: Promise<void>;
    await act(async () => {
      started = startMainWindow();
    });
    await act(async () => vi.advanceTimersByTime(BOOTSTRAP_TIMEOUT_MS));
    expect(shown().heading).toBe("⏱️ 初始化超时 (Bootstrap Timeout)");
    await act(async () => rest.resolve());
    await started;
    expect(shown()).toEqual({ splash: false, shell: true, heading: null });
  });
});
