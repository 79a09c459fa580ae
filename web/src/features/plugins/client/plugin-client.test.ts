// The main window's plugin client over a stand-in manager: views, optimistic
// settings and the source check's stages and messages.
import { createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { zhCN } from "@/shared/i18n/zh-CN";
import { lxError } from "../model/failure";
import type { MediaSourceRequest, PluginDelegate, PluginManagerService, PluginMethodCall } from "../model/types";
import {
  createPluginClient,
  distinctSupported,
  platformDisplayName,
  pluginMetaAtom,
  sourceAvailabilityAtom,
} from "./plugin-client";
import type { ProbeAnswer } from "./source-check";

const d = (hash: string, extra: Partial<PluginDelegate> = {}): PluginDelegate => ({
  platform: hash,
  hash,
  sourceHash: hash.split(":")[0],
  path: "",
  _path: "",
  supportedMethod: ["getMediaSource"],
  ...extra,
});

const text = (key: string, values?: Record<string, unknown>) =>
  (
    (zhCN as unknown as Record<string, Record<string, string> | undefined>)[key.split(".")[0]]?.[key.split(".")[1]] ??
    key
  ).replace(/\{\{(\w+)\}\}/g, (_m: string, k: string) => String(values?.[k]));

function setup(
  plugins: PluginDelegate[],
  behaviour: {
    search?: (call: PluginMethodCall) => unknown;
    media?: (req: MediaSourceRequest) => Promise<unknown>;
    probe?: (url: string) => ProbeAnswer | null;
    batchFails?: boolean;
  } = {},
) {
  const store = createStore();
  const warn = vi.fn();
  const manager = {
    getCachedPlugins: () => null,
    onPluginListChanged: () => () => {},
    getAllPlugins: async () => plugins,
    getAllPluginMeta: async () => ({}),
    getActiveSourceHash: () => "",
    async callPluginMethod(call: PluginMethodCall) {
      return behaviour.search?.(call);
    },
    getMediaSource: (req: MediaSourceRequest) => behaviour.media?.(req) ?? Promise.resolve(null),
    batchSetPluginMeta: async () => {
      if (behaviour.batchFails) throw new Error("disk full");
    },
  } as unknown as PluginManagerService;
  const client = createPluginClient({
    manager: () => manager,
    probe: async (url) => behaviour.probe?.(url) ?? null,
    text,
    warn,
    store,
  });
  return { client, store, warn };
}

const song = { id: "s1", title: "t", artist: "a" };

describe("source check", () => {
  it.each([
    ["available", { probe: () => ({ statusCode: 206, contentType: "audio/mpeg" }) }, { state: "available" }],
    [
      "HTTP status from the address",
      { probe: () => ({ statusCode: 403, contentType: "" }) },
      { state: "unavailable", message: "服务返回 HTTP 403" },
    ],
    [
      "an HTML page at the address",
      { probe: () => ({ statusCode: 200, contentType: "text/html" }) },
      { state: "unavailable", message: "播放地址未返回有效音频响应" },
    ],
    [
      "no address",
      { media: async (req: MediaSourceRequest) => (req.onFailure?.({ code: "no-url", attempts: 4 }), null) },
      { state: "unavailable", message: "音源未返回播放地址" },
    ],
    [
      "a script error while resolving",
      { media: async () => Promise.reject(lxError("script-error")) },
      { state: "unavailable", message: "音源脚本运行失败" },
    ],
  ])("%s", async (_name, behaviour, expected) => {
    const media = async () => ({ url: "https://x/a.mp3", quality: "standard" });
    const { client, store, warn } = setup([d("h:wy", { lxSourceKey: "wy" })], { media, ...behaviour });
    await client.setup();
    await client.checkPluginsAvailability(["h:wy"]);
    expect(store.get(sourceAvailabilityAtom)["h:wy"]).toMatchObject(expected);
    if (expected.state !== "available")
      expect(warn).toHaveBeenCalledWith(
        "[lx-plugin]",
        expect.objectContaining({ event: "source-check-failed", hash: "h:wy" }),
      );
  });

  it("a failing search still checks with the key's sample; duplicates are checked once; unknown keys are unsupported", async () => {
    const requests: MediaSourceRequest[] = [];
    const { client } = setup(
      [
        d("h:tx", { lxSourceKey: "tx", supportedMethod: ["getMediaSource", "search"] }),
        d("h:zz", { lxSourceKey: "zz" }),
        d("h:none", { supportedMethod: ["search"] }),
      ],
      {
        search: () => Promise.reject(new Error("network down")),
        media: async (req) => (requests.push(req), { url: "https://x/a", quality: "standard" }),
        probe: () => ({ statusCode: 200, contentType: "audio/flac" }),
      },
    );
    await client.setup();
    const counts = await client.checkPluginsAvailability(["h:tx", "h:tx", "h:zz", "h:none", "h:gone"]);
    expect(counts).toEqual({ available: 1, unavailable: 1, unsupported: 2 });
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({
      musicItem: { id: "0039MnYb0qxYhV" },
      exactSource: true,
      quality: "standard",
      qualityFallbackOrder: "lower",
    });
  });

  it("takes the first search result with an id as the sample", async () => {
    const requests: MediaSourceRequest[] = [];
    const { client } = setup([d("h:kw", { lxSourceKey: "kw", supportedMethod: ["getMediaSource", "search"] })], {
      search: () => ({ data: [{ title: "no id" }, song] }),
      media: async (req) => (requests.push(req), null),
    });
    await client.setup();
    await client.checkPluginsAvailability(["h:kw"]);
    expect(requests[0].musicItem).toBe(song);
  });
});

describe("plugin client views and settings", () => {
  it("shows one delegate per source key: the active source's, else the first by order", () => {
    const list = [
      d("a:tx", { lxSourceKey: "tx" }),
      d("b:tx", { lxSourceKey: "tx" }),
      d("c:tx", { lxSourceKey: " TX " }),
    ];
    const meta = { "a:tx": { order: 2 }, "b:tx": { order: 1 }, "c:tx": { order: 3 } };
    expect(distinctSupported(list, meta, "getMediaSource", "").map((x) => x.hash)).toEqual(["b:tx"]);
    expect(distinctSupported(list, meta, "getMediaSource", "c").map((x) => x.hash)).toEqual(["c:tx"]);
  });

  it("names a song's platform as the source serving it does, else by the catalogue's name", () => {
    const list = [
      d("a:小芸-wy", { platform: "小芸-wy", lxSourceKey: "wy" }),
      d("b:星海-wy", { platform: "星海-wy", lxSourceKey: "wy" }),
      d("a:小芸-tx", { platform: "小芸-tx", lxSourceKey: "tx" }),
    ];
    const cases: Array<[string, string, string]> = [
      ["wy", "", "小芸-wy"],
      ["wy", "b", "星海-wy"],
      ["小芸-tx", "", "小芸-tx"],
      ["kg", "", "酷狗音乐"],
      ["某平台", "", "某平台"],
    ];
    for (const [platform, active, name] of cases)
      expect(platformDisplayName(list, {}, active, platform), `${platform} ${active}`).toBe(name);
  });

  it("rolls an optimistic settings batch back as a whole", async () => {
    const { client, store } = setup([d("a:x")], { batchFails: true });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await client.setup();
    await client.batchSetPluginMeta([{ hash: "a:x", meta: { enabled: false } }]);
    expect(store.get(pluginMetaAtom)).toEqual({});
    await expect(
      client.batchSetPluginMeta([{ hash: "a:x", meta: { order: 1 } }], { throwOnError: true }),
    ).rejects.toThrow("disk full");
  });
});
