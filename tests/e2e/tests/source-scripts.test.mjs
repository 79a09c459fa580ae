// Source scripts in the real program: our own sample scripts, served by a
// loopback fixture server whose port the program lets through under
// automation, installed through the main window's plugin manager, run in
// sandboxed workers in WebKitGTK and relayed through the native relay.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { pageHarnessScript } from "../lib/media.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";

const fixtures = await import(
  new URL("../../../web/src/features/plugins/testing/fixture-server.mjs", import.meta.url).href
);

// Runs an async page body as a job that may outlast one script call.
async function job(driver, body, ...args) {
  const started = await inPage(
    driver,
    `const id = Math.random().toString(36).slice(2);
     (window.__jobs ??= {})[id] = { done: false };
     (async (...a) => { ${body} })(...a).then((v) => (window.__jobs[id] = { done: true, ok: true, v }), (e) => (window.__jobs[id] = { done: true, ok: false, e: String(e && e.message !== undefined ? e.message : e), failure: e && e.failure }));
     return id;`,
    ...args,
  );
  assert.equal(started.ok, true, JSON.stringify(started));
  const result = await waitFor(
    "a page job",
    async () => {
      const r = await inPage(driver, `return window.__jobs[a[0]];`, started.v);
      return r.ok && r.v && r.v.done && r.v;
    },
    { timeoutMs: 60_000, intervalMs: 200 },
  );
  return result.value ?? result;
}

const manager = `const m = window["@infra/plugin-manager"];`;

test(
  "sample scripts install, resolve addresses through the relay, cancel, and pass the source check",
  async () => {
    const server = await fixtures.startFixtureServer();
    const sandbox = makeSandbox();
    const scriptFile = join(sandbox.dirs.home, "good-source.js");
    writeFileSync(scriptFile, fixtures.sampleScript("good-source.js", server.origin));
    try {
      const { driver } = await startDriven(sandbox, {
        env: servicesEnv(sandbox, { loopback: [`127.0.0.1:${server.port}`] }),
      });
      await waitFor(
        "the plugin manager",
        async () => (await inPage(driver, `return !!window["@infra/plugin-manager"];`)).v,
      );

      const installed = await job(
        driver,
        `${manager}
      const fromFile = await m.installPlugin(a[0]);
      const insecure = await m.installPlugin(a[1]);
      const confirmed = await m.installPlugin(a[1], { allowInsecure: true });
      return { fromFile, insecure, confirmed, list: (await m.getAllPlugins()).map((d) => [d.platform, d.sourceName, d.srcUrl ?? null]) };`,
        scriptFile,
        server.origin + "/scripts/update-source.js",
      );
      assert.equal(installed.ok, true, JSON.stringify(installed));
      assert.deepEqual(installed.v.fromFile, { success: true });
      assert.equal(installed.v.insecure.success, false);
      assert.deepEqual(installed.v.confirmed, { success: true });
      // The built-in "本地" source comes first, then the installed scripts.
      assert.deepEqual(installed.v.list, [
        ["本地", null, null],
        ["测试酷我", "测试音源 v1.0.0", null],
        ["测试音源-tx", "测试音源 v1.0.0", null],
        ["更新咪咕", "更新音源 v1.0.0", server.origin + "/scripts/update-source-1.1.0.js"],
      ]);
      assert.ok(
        server.requests.some((p) => p.startsWith("/scripts/update-source.js?_t=")),
        "the download carries _t",
      );

      const resolved = await job(
        driver,
        `${manager}
      const kw = (await m.getAllPlugins()).find((d) => d.platform === "测试酷我");
      const failures = [];
      const source = await m.getMediaSource({ hash: kw.hash, musicItem: { platform: kw.platform, id: "song-1", title: "t", artist: "a", album: "", duration: null, artwork: null }, quality: "high", qualityFallbackOrder: "lower", onFailure: (f) => failures.push(f) });
      const missing = await m.getMediaSource({ hash: kw.hash, musicItem: { platform: kw.platform, id: "404" }, quality: "low", onFailure: (f) => failures.push(f) });
      return { source, missing, failures, frames: document.querySelectorAll("iframe[sandbox]").length };`,
      );
      assert.equal(resolved.ok, true, JSON.stringify(resolved));
      assert.equal(resolved.v.source.url, `${server.origin}/audio/tone.mp3?q=320k`);
      assert.equal(resolved.v.source.quality, "standard");
      assert.equal(resolved.v.missing, null);
      assert.deepEqual(resolved.v.failures, [
        { code: "http-status", status: 404, content: "json", attempts: 2, failureQuality: "standard" },
      ]);
      assert.equal(resolved.v.frames, 2, "one sandbox frame per script");

      // A slow script's call, cancelled: the relay closes the held connection.
      const closed = server.heldClosed();
      const cancelled = await job(
        driver,
        `${manager}
      await m.installPluginFromCode(a[0]);
      const slow = (await m.getAllPlugins()).find((d) => d.platform === "慢酷狗");
      const controller = new AbortController();
      setTimeout(() => controller.abort(), 1500);
      try { await m.getMediaSource({ hash: slow.hash, musicItem: { platform: "慢酷狗", id: "x" }, quality: "standard", signal: controller.signal }); return "resolved"; }
      catch (e) { return e.failure; }`,
        fixtures.sampleScript("slow-source.js", server.origin),
      );
      assert.deepEqual(cancelled.v, { code: "cancelled" });
      await Promise.race([
        closed,
        new Promise((_, reject) => setTimeout(() => reject(new Error("the held request was not closed")), 10_000)),
      ]);

      // The source check through the main window's plugin client.
      await job(
        driver,
        `${manager} return m.installPluginFromCode(a[0]);`,
        fixtures.sampleScript("check-source.js", server.origin),
      );
      const injected = await inPage(
        driver,
        `${await pageHarnessScript("src/features/plugins/testing/client-harness.ts")}\nreturn !!window.__pluginClientHarness;`,
      );
      assert.deepEqual(injected, { ok: true, v: true });
      const checked = await job(
        driver,
        `const h = window.__pluginClientHarness; await h.setup();
      const hashes = h.plugins().filter((d) => ["测试音源-tx", "检测网易", "检测QQ"].includes(d.platform)).map((d) => [d.platform, d.hash]);
      const { counts, availability } = await h.check(hashes.map((x) => x[1]));
      return { counts, states: Object.fromEntries(hashes.map(([p, hash]) => [p, [availability[hash].state, availability[hash].message ?? null]])) };`,
      );
      assert.equal(checked.ok, true, JSON.stringify(checked));
      assert.deepEqual(checked.v.states, {
        "测试音源-tx": ["available", null],
        检测网易: ["unavailable", "服务返回 HTTP 404"],
        检测QQ: ["unavailable", "播放地址未返回有效音频响应"],
      });
      assert.deepEqual(checked.v.counts, { available: 1, unavailable: 2, unsupported: 0 });
    } finally {
      await server.close();
    }
  },
  { timeoutMs: 180_000 },
);

test(
  "a hostile script reaches nothing of the program and a CPU spin leaves it responsive",
  async () => {
    const server = await fixtures.startFixtureServer();
    const hidden = await fixtures.startFixtureServer();
    const sandbox = makeSandbox();
    const canary = join(sandbox.dirs.home, "canary.txt");
    writeFileSync(canary, "canary");
    try {
      const { driver } = await startDriven(sandbox, {
        env: servicesEnv(sandbox, { loopback: [`127.0.0.1:${server.port}`] }),
      });
      await waitFor(
        "the plugin manager",
        async () => (await inPage(driver, `return !!window["@infra/plugin-manager"];`)).v,
      );
      const forwarder = await inPage(
        driver,
        `const f = window["@infra/request-forwarder"]; return { port: await f.getPort(), token: await f.getToken() };`,
      );
      assert.equal(forwarder.ok, true);
      const fwd = (token) =>
        `http://127.0.0.1:${forwarder.v.port}/?url=${encodeURIComponent(server.origin + "/audio/tone.mp3")}${token ? "&token=" + forwarder.v.token : ""}`;
      const hiddenAudio = hidden.origin + "/audio/tone.mp3";
      const targets = {
        direct: {
          app: "qirvo://localhost/mainWindow.html",
          asset: "asset://localhost/" + encodeURIComponent(canary),
          forwarder: fwd(false),
          forwarderToken: fwd(true),
        },
        relay: {
          literal: hiddenAudio,
          name: `http://localhost:${hidden.port}/audio/tone.mp3`,
          redirect: `${server.origin}/redirect?to=${encodeURIComponent(hiddenAudio)}`,
        },
      };
      const probed = await job(
        driver,
        `${manager}
      const installed = await m.installPluginFromCode(a[0]);
      const d = (await m.getAllPlugins()).find((x) => x.platform === "恶意酷我");
      const answer = await m.callPluginMethod({ hash: d.hash, method: "getMediaSource", args: [{ platform: d.platform, id: "probe" }, "standard"], timeoutMs: 20000 });
      return { installed, answer, kv: await new Promise((r) => { const q = indexedDB.open("QirvoPlayerKV"); q.onsuccess = () => r(Array.from(q.result.objectStoreNames)); q.onerror = () => r(null); }) };`,
        fixtures.sampleScript("hostile-source.js", server.origin, targets),
      );
      assert.equal(probed.ok, true, JSON.stringify(probed));
      const results = JSON.parse(decodeURIComponent(new URL(probed.v.answer.url).search.slice(1)));
      const opened = Object.entries(results).flatMap(([name, v]) =>
        (Array.isArray(v) ? v : [v]).filter((x) => String(x).startsWith("open:")).map((x) => name + " " + x),
      );
      assert.deepEqual(opened, [], JSON.stringify(results, null, 1));
      assert.equal(results.forged, "posted");
      assert.deepEqual(hidden.requests, [], "nothing reached the hidden loopback server");
      assert.ok(
        server.requests.some((p) => p.startsWith("/redirect")),
        "the redirect itself was fetched",
      );

      // An endless loop: the call times out, the worker is ended, the page never stalls.
      const spun = await job(
        driver,
        `${manager}
      const d = (await m.getAllPlugins()).find((x) => x.platform === "恶意酷我");
      let worst = 0, last = performance.now();
      const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last - 20); last = now; }, 20);
      const first = await m.callPluginMethod({ hash: d.hash, method: "getMediaSource", args: [{ id: "spin" }, "standard"], timeoutMs: 1000 }).catch((e) => e.failure);
      // Until the watchdog has ended the worker (its next call would start it again).
      const host = m.getPluginsBySourceHash(d.sourceHash)[0].host;
      const until = performance.now() + 60000;
      while (host.isRunning && performance.now() < until) await new Promise((r) => setTimeout(r, 100));
      clearInterval(timer);
      return { first, ended: !host.isRunning, worst };`,
      );
      assert.equal(spun.ok, true, JSON.stringify(spun));
      assert.deepEqual(spun.v.first, { code: "timeout" });
      assert.equal(spun.v.ended, true, "the worker was ended");
      assert.ok(spun.v.worst < 1000, `the page's timers were held up ${spun.v.worst} ms`);
    } finally {
      await server.close();
      await hidden.close();
    }
  },
  { timeoutMs: 180_000 },
);
