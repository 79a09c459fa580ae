// The catalogue pages in the real program, against the music services on
// loopback: the program keeps the real service names and reaches the
// fixture through the simulated-services host map (`QIRVO_TEST_SERVICES`:
// {hosts: {"name:port": "127.0.0.1:port"}, caFile}, honoured only under
// --automation) and trusts its test CA; a script
// declaring all six source keys fills search, charts, recommended sheets,
// sheets, albums and artists, and plays a song per key.
import assert from "node:assert/strict";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { findWindow, saveShot } from "../lib/x11.mjs";

const plugins = await import(new URL("../../../web/src/features/plugins/testing/fixture-server.mjs", import.meta.url).href);
const services = await import(new URL("../../../web/src/features/plugins/worker/catalogue/testing/services-fixture.mjs", import.meta.url).href);

/** A script declaring every key with helpers; its handler answers the loopback tone for each song. */
const script = (audioOrigin) => `/**
 * @name 目录测试
 * @version 1.0.0
 * @author qirvo-tests
 */
const sources = {};
for (const k of ["tx", "kg", "kw", "wy", "mg", "qs"]) sources[k] = { name: "目录-" + k, type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k"] };
globalThis.lx.on(globalThis.lx.EVENT_NAMES.request, ({ source, info }) => Promise.resolve("${audioOrigin}/audio/tone.mp3?q=" + source + "-" + info.musicInfo.songmid));
globalThis.lx.send(globalThis.lx.EVENT_NAMES.inited, { sources });
`;

async function startWithServices({ configured }) {
  const audio = await plugins.startFixtureServer();
  onCleanup(() => audio.close());
  const sandbox = makeSandbox({ config: configured ? { "plugin.helperConfig": services.TEST_HELPER_CONFIG } : {} });
  const fixture = await services.startServicesFixture({ dir: join(sandbox.dirs.home, "services"), audioUrl: audio.origin + "/audio/tone.mp3?q=mg-location" });
  onCleanup(() => fixture.close());
  const env = {
    ...sandbox.env,
    QIRVO_TEST_LOOPBACK_PORTS: [audio.port, ...fixture.ports].join(","),
    QIRVO_TEST_SERVICES: JSON.stringify({ hosts: fixture.hostMap, caFile: fixture.caFile }),
  };
  const started = await startDriven(sandbox, { env });
  const { driver } = started;
  await waitFor("the plugin manager", async () => (await inPage(driver, `return !!window["@infra/plugin-manager"];`)).v);
  const installed = await inPage(driver, `return await window["@infra/plugin-manager"].installPluginFromCode(a[0]);`, script(audio.origin));
  assert.deepEqual(installed.v, { success: true }, JSON.stringify(installed));
  await waitFor("the six sources", async () => (await pageValue(driver, `return (await window["@infra/plugin-manager"].getAllPlugins()).length;`)) >= 7);
  return { ...started, fixture, audio };
}

const go = (driver, path) => inPage(driver, `window.location.hash = "#" + a[0]; return true;`, path);
const count = (driver, selector) => pageValue(driver, `return document.querySelectorAll(a[0]).length;`, selector);
const clickText = (driver, selector, text) =>
  inPage(driver, `const el = [...document.querySelectorAll(a[0])].find((e) => e.textContent.includes(a[1])); if (!el) return false; el.click(); return true;`, selector, text);

async function searchFromTopBar(driver, keyword) {
  await inPage(driver, `const input = document.querySelector(".l-topbar__search input");
    input.focus();
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(input, a[0]);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    return true;`, keyword);
}

test("catalogue pages fill from every service, page, open details and play", async () => {
  const { driver, programPid, fixture } = await startWithServices({ configured: true });
  const main = await findWindow("main", programPid);

  await searchFromTopBar(driver, "周杰伦");
  for (const key of ["tx", "kg", "kw", "wy", "mg", "qs"]) {
    await clickText(driver, ".search-page__chips .chip", "目录-" + key);
    await waitFor(`${key} search rows`, async () => (await count(driver, ".song-table__row")) > 0);
    saveShot(`catalogue-search-${key}`, main.id);
  }
  for (const [label, shot] of [["专辑", "album"], ["作者", "artist"], ["歌单", "sheet"]]) {
    await clickText(driver, ".tab-bar button, [role=tab]", label);
    await clickText(driver, ".search-page__chips .chip", "目录-wy");
    await waitFor(`NetEase ${shot} cards`, async () => (await count(driver, ".media-card, .artist-card")) > 0);
    saveShot(`catalogue-search-${shot}`, main.id);
  }

  // Load more: scrolling the song list asks for page 2 of the search.
  await clickText(driver, ".tab-bar button, [role=tab]", "音乐");
  await clickText(driver, ".search-page__chips .chip", "目录-wy");
  await inPage(driver, `document.querySelector(".song-table__row:last-child")?.scrollIntoView(); return true;`);
  await waitFor("page 2", () => fixture.requests.some((r) => r.path === "/api/search/get/web" && r.body.includes("offset=30")));

  // A new keyword closes the old search's connections.
  fixture.requests.length = 0;
  await searchFromTopBar(driver, "慢");
  await searchFromTopBar(driver, "新");
  await waitFor("the old search's connections closed", () => fixture.openConnections() <= 2);

  await go(driver, "/toplist");
  await waitFor("chart tabs", async () => (await count(driver, ".media-card")) > 0);
  saveShot("catalogue-charts", main.id);
  await clickText(driver, ".media-card", "");
  await waitFor("chart songs", async () => (await count(driver, ".song-table__row")) > 0);
  saveShot("catalogue-chart", main.id);

  await go(driver, "/recommend-sheets");
  await waitFor("recommended sheets", async () => (await count(driver, ".media-card")) > 0);
  await inPage(driver, `document.querySelector(".search-page__chips .chip")?.click(); return true;`);
  saveShot("catalogue-recommend-tags", main.id);
  await clickText(driver, ".media-card", "");
  await waitFor("sheet songs", async () => (await count(driver, ".song-table__row")) > 0);
  saveShot("catalogue-sheet", main.id);

  await go(driver, "/album/" + encodeURIComponent("目录-wy") + "/3001");
  await waitFor("album songs", async () => (await count(driver, ".song-table__row")) > 0);
  saveShot("catalogue-album", main.id);
  await go(driver, "/artist/" + encodeURIComponent("目录-wy") + "/4001");
  await waitFor("artist songs", async () => (await count(driver, ".song-table__row")) > 0);
  saveShot("catalogue-artist-music", main.id);
  await clickText(driver, ".tab-bar button, [role=tab]", "专辑");
  await waitFor("artist albums", async () => (await count(driver, ".media-card")) > 0);
  saveShot("catalogue-artist-albums", main.id);

  // A song per key plays; Migu's address comes from the resolver's location.
  for (const key of ["tx", "kg", "kw", "wy", "mg", "qs"]) {
    const played = await pageValue(driver, `const client = window["@infra/plugin-manager"];
      const d = (await client.getAllPlugins()).find((p) => p.platform === "目录-" + a[0]);
      const found = await client.callPluginMethod({ hash: d.hash, method: "search", args: ["周杰伦", 1, "music"] });
      const source = await client.getMediaSource({ hash: d.hash, musicItem: found.data[0], quality: "standard" });
      return source && source.url;`, key);
    assert.ok(played && played.includes(key === "mg" ? "q=mg-location" : "q=" + key), key + ": " + played);
  }
  const lyric = await pageValue(driver, `const client = window["@infra/plugin-manager"];
    const d = (await client.getAllPlugins()).find((p) => p.platform === "目录-wy");
    return await client.callPluginMethod({ hash: d.hash, method: "getLyric", args: [{ id: "100001", platform: d.platform }] });`);
  assert.match(lyric.rawLrc, /网易歌词/);
}, { timeoutMs: 300_000 });

test("without helper values Kuwo's charts, Migu's resolver and the Qishui search are absent", async () => {
  const { driver, fixture } = await startWithServices({ configured: false });
  const methods = await pageValue(driver, `return Object.fromEntries((await window["@infra/plugin-manager"].getAllPlugins()).map((d) => [d.platform, d.supportedMethod]));`);
  assert.ok(!methods["目录-kw"].includes("getTopLists"));
  assert.deepEqual(methods["目录-qs"], ["getMediaSource"]);
  const url = await pageValue(driver, `const m = window["@infra/plugin-manager"];
    const d = (await m.getAllPlugins()).find((p) => p.platform === "目录-mg");
    const s = await m.getMediaSource({ hash: d.hash, musicItem: { platform: d.platform, id: "600000000000000001" }, quality: "standard" });
    return s && s.url;`);
  assert.ok(url.includes("q=mg-"), url);
  assert.equal(fixture.requests.filter((r) => r.path.endsWith("listenSong.do")).length, 0);
}, { timeoutMs: 120_000 });
