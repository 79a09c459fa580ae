// @vitest-environment jsdom
// The local music page over a scripted library: what a person sees while a
// first scan runs, and after a search that matches nothing.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { providePageService } from "@/shared/services";
import { providePageClients } from "@/shared/testing/page-clients";
import type { MusicItem } from "@/shared/music/records";
import { LocalMusicPage } from "./local-music-page";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom has no CSS.escape; the tab bar's keys here are plain words.
(globalThis as { CSS?: { escape(value: string): string } }).CSS ??= { escape: (value) => value };

type Progress = { phase: "discovering" | "diffing" | "parsing" | "done"; scanned: number; total: number };
const progressListeners = new Set<(p: Progress) => void>();
const libraryListeners = new Set<() => void>();
let items: MusicItem[] = [];

providePageService("local-music", {
  getAllMusicItems: async () => items,
  getScanFolders: async () => [],
  syncScanFolders: async () => ({ added: 0, updated: 0, removed: 0, unchanged: 0, elapsed: 0 }),
  deleteItems: async () => undefined,
  onLibraryChanged: (listener: () => void) => (libraryListeners.add(listener), () => libraryListeners.delete(listener)),
  onScanProgress: (listener: (p: Progress) => void) => (
    progressListeners.add(listener),
    () => progressListeners.delete(listener)
  ),
} as never);

let root: Root;
let host: HTMLElement;
beforeEach(async () => {
  await providePageClients();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
const announce = (p: Progress) => act(() => progressListeners.forEach((listener) => listener(p)));
const text = (selector: string) => host.querySelector(selector)?.textContent ?? null;

describe("LocalMusicPage", () => {
  it("shows a running first scan and how far it is, not the request to scan", async () => {
    items = [];
    act(() => root.render(createElement(LocalMusicPage)));
    await settle();
    expect(host.querySelector(".status-placeholder--empty")).not.toBeNull();

    announce({ phase: "discovering", scanned: 0, total: 0 });
    expect(host.querySelector(".status-placeholder--empty")).toBeNull();
    expect(host.querySelector(".status-placeholder--pending")).not.toBeNull();
    expect(host.querySelector("[aria-label=scanning]")).not.toBeNull();
    expect(text("[data-testid=scan-progress]")).toBeNull();

    announce({ phase: "parsing", scanned: 3, total: 20 });
    expect(text("[data-testid=scan-progress]")).toBe("3 / 20");

    announce({ phase: "done", scanned: 0, total: 0 });
    expect(host.querySelector("[aria-label=scanning]")).toBeNull();
    expect(host.querySelector(".status-placeholder--empty")).not.toBeNull();
  });

  it("says that a search matched nothing instead of showing an empty, finished table", async () => {
    items = [
      { platform: "本地", id: "1", title: "River Song", artist: "Ann", album: "Days", duration: 200, artwork: null },
    ];
    act(() => root.render(createElement(LocalMusicPage)));
    // The library's change notice reloads it after a short pause.
    await act(async () => {
      libraryListeners.forEach((listener) => listener());
      await new Promise((resolve) => setTimeout(resolve, 250));
    });
    await settle();
    expect(host.querySelectorAll(".song-table__row")).toHaveLength(1);

    const input = host.querySelector<HTMLInputElement>(".lib-tabs-row input")!;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setValue.call(input, "zzz");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
    expect(host.querySelector(".song-table__row")).toBeNull();
    expect(host.querySelector(".status-placeholder--empty .lucide-search-x")).not.toBeNull();
    expect(host.textContent).not.toContain("没有更多了");
  });
});
