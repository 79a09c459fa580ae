// The script sandbox in Debian's Chromium: real sandbox frames and workers
// running our sample scripts against the loopback fixture server. The relay
// is a page-side stand-in here; the desktop program's suite runs the same
// scripts through the native relay.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import path from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { bundlePageHarness } from "./worker-bundle-plugin.mjs";
import { sampleScript, startFixtureServer, type FixtureServer } from "../testing/fixture-server.mjs";

const CHROMIUM = "/usr/bin/chromium";
const SRC = path.resolve(__dirname, "../../..");

let server: FixtureServer;
let browser: Browser;
let page: Page;

type H = Record<string, (...a: any[]) => any>;
const h = <T = any>(name: string, ...args: unknown[]): Promise<T> =>
  page.evaluate(([n, a]) => ((window as any).__sandboxHarness as H)[n as string](...(a as unknown[])), [
    name,
    args,
  ] as const);

beforeAll(async () => {
  const harness = await bundlePageHarness(SRC, "features/plugins/testing/sandbox-harness.ts");
  server = await startFixtureServer(undefined, {
    "/index.html": {
      type: "text/html; charset=utf-8",
      body: '<!doctype html><meta charset="utf-8"><script src="/harness.js"></script>',
    },
    "/harness.js": { type: "text/javascript", body: harness },
  });
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"],
  });
  page = await browser.newPage();
  await page.goto(`${server.origin}/index.html`);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("source scripts in sandboxed workers (Chromium)", () => {
  it("loads a good script, lists its sources and resolves an address through the relay", async () => {
    const started = await h("start", sampleScript("good-source.js", server.origin));
    expect(started.ok).toBe(true);
    expect(started.delegates).toEqual([
      expect.objectContaining({
        platform: "测试酷我",
        lxSourceKey: "kw",
        lxQualities: ["128k", "320k"],
        // Kuwo's charts and tags stay off without their configured values.
        supportedMethod: ["getMediaSource", "search", "getLyric", "importMusicSheet", "getMusicSheetInfo"],
        version: "1.0.0",
        author: "qirvo-tests",
      }),
      expect.objectContaining({ platform: "测试音源-tx", lxSourceKey: "tx", lxQualities: ["128k", "320k", "flac"] }),
    ]);
    const got = await h("call", started.id, "测试酷我", "getMediaSource", [
      { platform: "测试酷我", id: "abc", title: "t", artist: "a" },
      "standard",
    ]);
    expect(got).toEqual({ ok: true, result: { url: `${server.origin}/audio/tone.mp3?q=320k`, quality: "standard" } });
    // A quality the source does not declare answers no address without asking the script.
    expect(await h("call", started.id, "测试酷我", "getMediaSource", [{ id: "abc" }, "high"])).toEqual({
      ok: true,
      result: null,
    });
    const relayed = (await h<any[]>("relayLog")).at(-1);
    expect(relayed).toMatchObject({ publicOnly: true, options: { method: "GET" } });
    expect(relayed.requestId).toMatch(/^[\w-]{12}-\w+_lx_\d+_req_\d+$/);
  }, 30_000);

  it.each([
    [
      "HTTP 404 during the handler: the recorded HTTP failure",
      "404",
      { code: "http-status", status: 404, content: "json" },
    ],
    ["a handler throwing", "boom", { code: "script-error" }],
    ["a request callback that throws", "callback", { code: "http-status", status: 404, content: "text" }],
  ])(
    "%s",
    async (_name, id, failure) => {
      const script = id === "404" ? "good-source.js" : "throwing-source.js";
      const started = await h("start", sampleScript(script, server.origin));
      const platform = started.delegates[0].platform;
      const got = await h("call", started.id, platform, "getMediaSource", [{ id }, "low"]);
      expect(got.ok).toBe(false);
      expect(got.error.failure).toEqual(failure);
    },
    30_000,
  );

  it("a slow handler times out, its request is cancelled at the server, and the worker lives on", async () => {
    const started = await h("start", sampleScript("slow-source.js", server.origin));
    const closed = server.heldClosed();
    const got = await h("call", started.id, "慢酷狗", "getMediaSource", [{ id: "x" }, "standard"], 800);
    expect(got.error.failure).toEqual({ code: "timeout" });
    await closed;
    const again = await h("call", started.id, "慢酷狗", "getMediaSource", [{ id: "y" }, "standard"], 20_000, 300);
    expect(again.error.failure).toEqual({ code: "cancelled" });
    expect(await h("down", started.id)).toBe(false);

    const flood = await h("call", started.id, "慢酷狗", "getMediaSource", [{ id: "flood" }, "standard"]);
    expect(flood.error).toBeUndefined();
    expect(new URL(flood.result.url).searchParams.get("limited")).toBe(Array(8).fill("request-limit").join(","));
    expect((await h<any[]>("relayLog")).filter((r) => r.url.includes("/hold?n="))).toHaveLength(32);
  }, 30_000);

  it("keeps the first valid update notice and refuses scripts that are not source scripts", async () => {
    const started = await h("start", sampleScript("update-source.js", server.origin));
    expect(started.delegates[0].srcUrl).toBe(`${server.origin}/scripts/update-source-1.1.0.js`);
    await new Promise((r) => setTimeout(r, 100));
    expect(await h("takeUpdateAlert", started.id)).toEqual({
      log: "新版本 1.1.0：修复了播放地址",
      updateUrl: `${server.origin}/scripts/update-source-1.1.0.js`,
    });
    expect(await h("takeUpdateAlert", started.id)).toBeUndefined();
    for (const code of [
      "/** @name 只有名字 */\nconsole.log(1)",
      "/**\n * @name 无源\n * @version 1\n */\nglobalThis.lx.on('request', () => null)",
    ]) {
      const refused = await h("start", code);
      expect(refused.error.failure).toEqual({ code: "invalid-response" });
    }
  }, 30_000);

  it("a hostile script reaches none of the page's doors, its forged messages do nothing, and a CPU spin is ended while the page stays responsive", async () => {
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const req = indexedDB.open("QirvoPlayerKV");
          req.onupgradeneeded = () => req.result.createObjectStore("kv");
          req.onsuccess = () => (req.result.close(), resolve());
        }),
    );
    const other = await startFixtureServer();
    const targets = {
      direct: { app: `${server.origin}/index.html`, forwarder: `${other.origin}/audio/tone.mp3` },
      relay: {},
    };
    try {
      const started = await h("start", sampleScript("hostile-source.js", server.origin, targets));
      expect(started.error).toBeUndefined();
      const got = await h("call", started.id, "恶意酷我", "getMediaSource", [{ id: "probe" }, "standard"]);
      expect(got.ok).toBe(true);
      const results = JSON.parse(decodeURIComponent(new URL(got.result.url).search.slice(1)));
      expect(results.indexedDB).toMatch(/^blocked:/);
      expect(results.importScripts).toMatch(/^blocked:/);
      for (const name of ["app", "forwarder"]) {
        const [, xhr, nativeFetch] = results[name];
        expect([name, xhr, nativeFetch].join(" ")).toMatch(new RegExp(`^${name} blocked:.* blocked:`));
      }
      // Only the relay reached the other server (this stand-in relay has no
      // target policy; the desktop program's refuses loopback, end-to-end).
      const relayed = (await h<any[]>("relayLog")).filter((r) => r.url.startsWith(other.origin));
      expect(other.requests).toHaveLength(relayed.length);
      expect(results.forged).toBe("posted");
      // The forged host_request named a call it does not own: nothing was relayed for it.
      expect((await h<any[]>("relayLog")).filter((r) => r.url === undefined)).toEqual([]);

      const spin = h("call", started.id, "恶意酷我", "getMediaSource", [{ id: "spin" }, "standard"], 1_000);
      const lag = await h<number>("pageLag", 3_000);
      expect(lag).toBeLessThan(500);
      expect((await spin).error.failure).toEqual({ code: "timeout" });
      // The probe after the time-out goes unanswered: the worker is ended.
      while (!(await h("down", started.id))) await new Promise((r) => setTimeout(r, 100));
      expect((await h<any[]>("diagnostics")).map((d) => d.event)).toContain("worker-unresponsive");
      // The next call starts it again with the same script, and it answers.
      const again = await h("call", started.id, "恶意酷我", "getMediaSource", [{ id: "probe" }, "standard"]);
      expect(again.ok).toBe(true);
      expect((await h<any[]>("diagnostics")).map((d) => d.event)).toContain("worker-restarted");
    } finally {
      await other.close();
    }
  }, 60_000);

  it("outside the desktop shell every relayed request fails with worker-unavailable", async () => {
    const started = await h("start", sampleScript("good-source.js", server.origin), { relay: "none" });
    const got = await h("call", started.id, "测试酷我", "getMediaSource", [{ id: "abc" }, "standard"]);
    expect(got.error.failure).toEqual({ code: "worker-unavailable" });
  }, 30_000);
});
