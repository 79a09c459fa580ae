// @vitest-environment jsdom
// The recommendation page over a scripted account service: quick tab
// switches, the error view and retry, the radar's fallback banner, a search
// without a match, one login flow for two clicks and its failure toast, and
// logging out.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { getDefaultStore } from "jotai";
import { providePageService, putService } from "@/shared/services";
import { providePageClients } from "@/shared/testing/page-clients";
import { toastsAtom } from "@/shared/ui/overlays";
import type { MusicItem } from "@/shared/music/records";
import { NeteaseAccountClient } from "../service/account-client";
import type { NeteaseAccountService, NeteaseAccountStatus, NeteaseRadarPlaylist } from "../service/account-service";
import { NeteaseRecommendPage } from "./netease-recommend-page";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
(globalThis as { CSS?: { escape(value: string): string } }).CSS ??= { escape: (value) => value };
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const songs = (prefix: string, count: number): MusicItem[] =>
  Array.from({ length: count }, (_, i) => ({
    platform: "wy",
    id: `${prefix}${i}`,
    title: `${prefix} song ${i}`,
    artist: "歌手",
    album: "专辑",
    duration: 200,
    artwork: null,
  }));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const CONNECTED: NeteaseAccountStatus = {
  connected: true,
  profile: { userId: "1", nickname: "", avatarUrl: "", accountHint: "UID: 1" },
};
let listeners: Set<(s: NeteaseAccountStatus) => void>;
let service: Record<string, ReturnType<typeof vi.fn>>;

function install(status: NeteaseAccountStatus = CONNECTED) {
  listeners = new Set();
  service = {
    isConfigured: vi.fn(async () => true),
    getStatus: vi.fn(async () => status),
    onStatusChanged: vi.fn((l: (s: NeteaseAccountStatus) => void) => (listeners.add(l), () => listeners.delete(l))),
    getPrivateRadarSongs: vi.fn(async (): Promise<NeteaseRadarPlaylist> => ({
      playlistId: "9",
      title: "私人雷达",
      description: "",
      artwork: "",
      songs: songs("r", 4),
    })),
    getDailyRecommendSongs: vi.fn(async () => songs("d", 30)),
    getPrivateFmSongs: vi.fn(async () => songs("f", 3)),
    openLogin: vi.fn(async () => "cancelled"),
    logout: vi.fn(async () => {
      listeners.forEach((l) => l({ connected: false, profile: null }));
      return true;
    }),
  };
  const facade = service as unknown as NeteaseAccountService;
  putService("@infra/netease-account", facade);
  providePageService("netease-account", new NeteaseAccountClient(() => facade));
}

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
  getDefaultStore().set(toastsAtom, []);
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
const text = (selector: string) => host.querySelector(selector)?.textContent ?? null;
const banner = () => [text(".netease-page__banner-title"), text(".netease-page__count")];
const button = (label: string, within = "") =>
  [...host.querySelectorAll<HTMLButtonElement>(`${within} button`)].find((b) => b.textContent?.trim() === label)!;
const click = async (element: HTMLElement) => {
  act(() => element.click());
  await settle();
};
const tab = (label: string) => button(label, "[role=tablist]");

async function render() {
  act(() => root.render(createElement(NeteaseRecommendPage)));
  await settle();
}

describe("NeteaseRecommendPage", () => {
  it("drops the answer of a tab left before it came", async () => {
    install();
    await render();
    const daily = deferred<MusicItem[]>();
    const fm = deferred<MusicItem[]>();
    service.getDailyRecommendSongs.mockReturnValueOnce(daily.promise);
    service.getPrivateFmSongs.mockReturnValueOnce(fm.promise);
    await click(tab("每日推荐"));
    await click(tab("私人漫游"));
    await act(async () => daily.resolve(songs("d", 30)));
    await settle();
    expect(banner()).toEqual(["私人漫游", "共 0 首"]);
    expect(host.querySelector(".status-placeholder--pending")).not.toBeNull();
    await act(async () => fm.resolve(songs("f", 3)));
    await settle();
    expect(banner()).toEqual(["私人漫游", "共 3 首"]);
    expect(host.querySelector(".status-placeholder")).toBeNull();
  });

  it("shows the error view only for an empty list, and retries", async () => {
    install();
    service.getPrivateRadarSongs.mockRejectedValueOnce(new Error("down"));
    await render();
    expect(host.querySelector(".status-placeholder--error")).not.toBeNull();
    await click(button("重试", ".status-placeholder--error"));
    expect(banner()).toEqual(["私人雷达", "共 4 首"]);
    service.getPrivateRadarSongs.mockRejectedValueOnce(new Error("down again"));
    await click(button("重试", ".song-toolbar"));
    expect(host.querySelector(".status-placeholder--error")).toBeNull();
    expect(banner()).toEqual(["私人雷达", "共 4 首"]);
  });

  it("names the fallback, and keeps the whole count for a search without a match", async () => {
    install();
    service.getPrivateRadarSongs.mockResolvedValueOnce({ isFallback: true, songs: songs("d", 30) });
    await render();
    expect(banner()).toEqual(["私人推荐（每日推荐）", "共 30 首"]);
    expect(text(".netease-page__banner-desc")).toBe("未找到独立雷达歌单，已为你展示个性化每日推荐歌曲");
    const input = host.querySelector<HTMLInputElement>(".song-toolbar input")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "没有这首");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
    expect(text(".status-placeholder__title")).toBe("暂无歌曲");
    expect(banner()[1]).toBe("共 30 首");
  });

  it("runs one login for two clicks and says when it failed", async () => {
    install({ connected: false, profile: null });
    const flow = deferred<string>();
    service.openLogin.mockReturnValueOnce(flow.promise);
    await render();
    act(() => button("登录网易云").click());
    act(() => button("立即登录").click());
    expect(service.openLogin).toHaveBeenCalledTimes(1);
    await act(async () => flow.reject(new Error("no window")));
    await settle();
    expect(
      getDefaultStore()
        .get(toastsAtom)
        .map((t) => t.title),
    ).toEqual(["打开网易云登录失败，请稍后重试"]);
  });

  it("logs out to the login card with the lists gone", async () => {
    install();
    await render();
    expect(banner()).toEqual(["私人雷达", "共 4 首"]);
    await click(button("退出登录"));
    expect(host.querySelector("[data-account=logged-out]")).not.toBeNull();
    expect(host.querySelector(".netease-page__banner")).toBeNull();
    expect(text(".netease-page__guide p")).toBe("登录网易云音乐账号后即可收听专属私人雷达和每日推荐歌曲");
  });
});
