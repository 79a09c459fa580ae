// The radio directories in the real program: the world directory reached
// through the host's radio request by its real host names (a hanging server
// hedged by the next), stations that only look valid made valid, the page
// cache serving offline after a restart, the domestic channel catalogue, and
// the favourites (with the old sheets' radio entries moved in) and listening
// history kept across a restart.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { findWindow, saveShot } from "../lib/x11.mjs";
import { handleOf, inPage, makeSandbox, settle, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";
import { sheetDocumentPath } from "../lib/sheet-document.mjs";
import {
  INFINITY,
  MUSIC_HOST,
  channel,
  rawStation,
  startRadioDirectoryFixture,
} from "../lib/radio-directory-fixture.mjs";

const DE1 = "de1.api.radio-browser.info";
const FI1 = "fi1.api.radio-browser.info";

function station(n) {
  const raw = rawStation(n);
  return {
    platform: "radio-browser",
    id: raw.stationuuid,
    title: raw.name,
    artist: "Germany · german",
    album: "MP3 · 128 kbps",
    radioBrowser: {
      country: "Germany",
      countryCode: "DE",
      language: "german",
      tags: ["pop", "rock"],
      codec: "MP3",
      bitrate: 128,
      clickCount: raw.clickcount,
      clickTrend: 1,
      votes: 5,
      geoLat: raw.geo_lat,
      geoLong: 8,
    },
  };
}

/** An older sheet document whose favourites still hold stations: one world, one domestic, one broken. */
function writeLegacySheets(sandbox) {
  const now = 1_700_000_000_000;
  const sheet = (id, title, type, sortOrder) => ({
    id,
    title,
    artwork: null,
    description: null,
    type,
    folderPath: null,
    sortOrder,
    createdAt: now,
    updatedAt: now,
  });
  const domestic = {
    platform: "radio-domestic",
    id: "qtfm:4804",
    title: "怀集音乐之声",
    artist: "网络台",
    album: "MP3 · 64 kbps",
    radioBrowser: { ...station(1).radioBrowser, country: "网络台", countryCode: "CN", language: "", tags: ["pop"] },
  };
  const entries = [
    ["favorite", station(90)],
    ["__radio_favorite__", domestic],
    ["favorite", { ...station(91), radioBrowser: { bitrate: "fast" } }],
  ];
  const items = {};
  const relations = entries.map(([sheetId, item], i) => {
    items[`${item.platform}\u0000${item.id}`] = {
      platform: item.platform,
      id: item.id,
      title: item.title,
      artist: item.artist,
      album: item.album,
      duration: null,
      artwork: null,
      raw: JSON.stringify(item),
    };
    return { sheetId, platform: item.platform, musicId: item.id, sortOrder: i, addedAt: now + i };
  });
  const file = sheetDocumentPath(sandbox);
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(
    file,
    JSON.stringify({
      sheets: [
        sheet("favorite", "默认收藏", "user", -1),
        sheet("__play_queue__", "播放队列", "system", -999),
        sheet("__downloaded__", "已下载", "system", -998),
        sheet("__radio_favorite__", "电台收藏", "system", -997),
      ],
      relations,
      items,
      starred: [],
    }),
  );
  return file;
}

async function startWith(sandbox, fixture) {
  const env = servicesEnv(sandbox, { hosts: fixture.hostMap, ca: fixture.tls.caFile, values: fixture.values });
  // The mini card is driven without switching to mini mode: its page starts with the program.
  const run = await startDriven(sandbox, { env, hiddenPages: true });
  run.page = async (body, ...args) => {
    const r = await inPage(run.driver, body, ...args);
    if (!r.ok) throw new Error(r.e);
    return r.v;
  };
  await waitFor("the radio wiring", () => run.page(`return !!window.__qirvoAutomation?.radio;`), { timeoutMs: 30_000 });
  return run;
}

async function restart(run, sandbox, fixture) {
  await run.page(`setTimeout(() => window.__QIRVO_IPC__.invoke("exit_app"), 200); return true;`);
  await run.program.exited;
  await run.stop();
  return startWith(sandbox, fixture);
}

const lists = (run) =>
  run.page(`
    const { favorites, history } = window.__qirvoAutomation.radio;
    const ids = async (store) => { await store.load(); return store.current().map((s) => s.id); };
    return {
      worldFavorites: await ids(favorites.list("radio-browser")),
      domesticFavorites: await ids(favorites.list("radio-domestic")),
      worldHistory: await ids(history.list("radio-browser")),
      domesticHistory: await ids(history.list("radio-domestic")),
    };`);

test(
  "world and domestic directories, offline page, favourites and history across a restart",
  async () => {
    const stations = [
      ...Array.from({ length: 5 }, (_, i) => rawStation(i + 1)),
      rawStation(6, { name: "Infinite Radio", bitrate: INFINITY, geo_lat: INFINITY, votes: INFINITY }),
      rawStation(7, { url: "http://192.168.1.10/live", url_resolved: "http://192.168.1.10/live" }),
      rawStation(8, { lastcheckok: 0 }),
    ];
    const fixture = await startRadioDirectoryFixture({
      stations,
      channels: [
        [channel(101, "广东新闻广播"), channel(0, "零号频道"), channel(102, "广东音乐之声 ")],
        [channel("103", "珠江经济台"), channel(104, "外来台", { source: "XM" })],
      ],
    });
    // The default server hangs: the next one is started after the hedge delay and wins.
    fixture.mode(DE1, "slow");
    const sandbox = makeSandbox();
    const legacyFile = writeLegacySheets(sandbox);
    let run = await startWith(sandbox, fixture);

    // The favourites load at start moves the old sheets' stations in (the broken one is dropped).
    const moved = await waitFor("the moved favourites", async () => {
      const now = await lists(run);
      return now.worldFavorites.length > 0 && now;
    });
    assert.deepEqual(moved.worldFavorites, [station(90).id]);
    assert.deepEqual(moved.domesticFavorites, ["qtfm:4804"]);
    await waitFor(
      "the old radio sheet to leave the document",
      () => !readFileSync(legacyFile, "utf8").includes("__radio_favorite__"),
    );

    const page = await run.page(`
      const world = await window.__qirvoAutomation.radio.directories.world();
      const page = await world.getExploreStations({});
      return { ids: page.data.map((s) => s.id), infinite: page.data.find((s) => s.title === "Infinite Radio"), cachedAt: page.cachedAt ?? null,
               lastServer: JSON.parse(localStorage.getItem("radioBrowser.lastServer")).baseUrl };`);
    // Station 7 has only a private address and station 8 failed its check: both left out.
    assert.deepEqual(
      page.ids,
      stations.slice(0, 6).map((s) => s.stationuuid),
    );
    assert.equal(page.infinite.radioBrowser.bitrate, 0);
    assert.equal(page.infinite.radioBrowser.votes, 0);
    assert.equal("geoLat" in page.infinite.radioBrowser, false);
    assert.equal(page.cachedAt, null);
    assert.equal(page.lastServer, `https://${FI1}`);
    const search = fixture.requests.find((r) => r.host === FI1 && r.path.startsWith("/json/stations/search"));
    assert.match(search.headers["user-agent"], /^QirvoPlayer\//);
    assert.equal(search.headers.accept, "application/json");
    assert.equal(search.headers.cookie, undefined);
    assert.equal(search.tls, true);

    // A station the directory yielded, including the one with "infinite" numbers, is a valid favourite.
    await run.page(`
      const { favorites, history, directories } = window.__qirvoAutomation.radio;
      const world = await directories.world();
      const page = await world.getExploreStations({});
      const infinite = page.data.find((s) => s.title === "Infinite Radio");
      await favorites.toggleRadioFavorite(infinite);
      await history.addRadioHistory(page.data[0]);
      await history.addRadioHistory(infinite);
      return true;`);

    // A no-store answer is served but not kept.
    fixture.mode(FI1, "no-store");
    const noStore = await run.page(`
      const world = await window.__qirvoAutomation.radio.directories.world();
      const page = await world.searchStations({ query: "Fixture" }, 0);
      return page.data.length;`);
    assert.equal(noStore, 5);
    // The last good server answering something that is not JSON counts as failed: the next one answers at once.
    fixture.mode(FI1, "invalid");
    fixture.mode(DE1, "ok");
    const fallback = await run.page(`
      const world = await window.__qirvoAutomation.radio.directories.world();
      const page = await world.searchStations({ query: "Radio 1" }, 0);
      return { count: page.data.length, lastServer: JSON.parse(localStorage.getItem("radioBrowser.lastServer")).baseUrl };`);
    assert.equal(fallback.count, 1);
    assert.notEqual(fallback.lastServer, `https://${FI1}`);
    fixture.mode(FI1, "ok");

    // Domestic mode: the channel catalogue in two pages behind a cursor, merged after the curated stations.
    const domestic = await run.page(`
      const { directories, streams, history } = window.__qirvoAutomation.radio;
      const directory = await directories.domestic();
      const list = await directory.loadDomesticDirectory("all");
      const channelStation = list.find((s) => s.id === "wyfm:101");
      await history.addRadioHistory(channelStation);
      const lines = await streams.resolveStationStreams(channelStation);
      return { ids: list.filter((s) => s.id.startsWith("wyfm:")).map((s) => s.id), lines: lines.map((l) => l.url) };`);
    // Channel 102 has the name of a curated station of its region and gives way to it; channel 0 names no channel.
    assert.deepEqual(domestic.ids, ["wyfm:7", "wyfm:101", "wyfm:103"]);
    assert.deepEqual(domestic.lines, [
      "https://ls.qingting.fm/live/5101/64k.m3u8",
      "https://lhttp.qingting.fm/live/5101/64k.mp3",
      "https://lhttp.qtfm.cn/live/5101/64k.mp3",
    ]);
    const pages = fixture.requests.filter((r) => r.host === MUSIC_HOST && r.path.includes("/list?"));
    assert.deepEqual(
      pages.map((r) => new URL(r.path, "https://x").searchParams.get("lastId")),
      ["0", "102"],
    );

    // After a restart with every directory server down, the stored page is shown, marked as not refreshed,
    // and the favourites and history are as they were.
    for (const host of [DE1, FI1, "nl1.api.radio-browser.info", "all.api.radio-browser.info"])
      fixture.mode(host, "failing");
    run = await restart(run, sandbox, fixture);
    const offline = await run.page(`
      const world = await window.__qirvoAutomation.radio.directories.world();
      const page = await world.getExploreStations({}, { force: true });
      let searched = null;
      try { await world.searchStations({ query: "Fixture" }, 0); } catch (error) { searched = error.message; }
      return { ids: page.data.map((s) => s.id), refreshFailed: page.refreshFailed === true, cachedAt: typeof page.cachedAt, searched };`);
    assert.deepEqual(offline.ids, page.ids);
    assert.equal(offline.refreshFailed, true);
    assert.equal(offline.cachedAt, "number");
    assert.equal(offline.searched, "电台接口返回 HTTP 503");
    const after = await lists(run);
    assert.deepEqual(after.worldFavorites, [stations[5].stationuuid, station(90).id]);
    assert.deepEqual(after.domesticFavorites, ["qtfm:4804"]);
    assert.deepEqual(after.worldHistory, [stations[5].stationuuid, stations[0].stationuuid]);
    assert.deepEqual(after.domesticHistory, ["wyfm:101"]);
  },
  { timeoutMs: 180_000 },
);

test(
  "a station is made a favourite from the full-screen player's heart and taken back from the mini card",
  async () => {
    // The station's stream: a minute of tone as MP3, served whole.
    const dir = mkdtempSync(join(tmpdir(), "qirvo-radio-stream-"));
    const mp3 = join(dir, "tone.mp3");
    execFileSync("ffmpeg", [
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:duration=60",
      "-b:a",
      "64k",
      mp3,
    ]);
    const tone = readFileSync(mp3);
    rmSync(dir, { recursive: true, force: true });
    const fixture = await startRadioDirectoryFixture({
      stations: [rawStation(1), rawStation(2)],
      extraHosts: {
        "stream1.example.test": (req, res) => {
          res.writeHead(200, { "Content-Type": "audio/mpeg", "Content-Length": tone.length });
          res.end(tone);
        },
      },
    });
    const sandbox = makeSandbox();
    const run = await startWith(sandbox, fixture);
    const main = await run.driver.getWindowHandle();
    const favoriteIds = () =>
      run.page(`const list = window.__qirvoAutomation.radio.favorites.list("radio-browser");
        await list.load(); return list.current().map((s) => s.id);`);
    await run.page(`
      const world = await window.__qirvoAutomation.radio.directories.world();
      const [station] = (await world.getExploreStations({})).data;
      void window.__qirvoAutomation.player.playMusic(station);
      return true;`);
    await waitFor(
      "the station as the current item",
      async () =>
        (await run.page(`return window.__qirvoAutomation.state().currentMusic?.id ?? null;`)) ===
        rawStation(1).stationuuid,
    );
    await run.page(
      `await window.__QIRVO_IPC__.emit("ovane-command", { v: 1, from: "main", command: "open-music-detail" }); return true;`,
    );
    await waitFor("the full-screen heart", () =>
      run.page(`return !!document.querySelector(".fs-player__controls .favorite-btn");`),
    );
    await run.page(`document.querySelector(".fs-player__controls .favorite-btn").click(); return true;`);
    await waitFor("the station among the favourites", async () => (await favoriteIds()).length === 1);
    assert.deepEqual(await favoriteIds(), [rawStation(1).stationuuid]);
    await waitFor("the heart filled", () =>
      run.page(`return document.querySelector(".fs-player__controls .favorite-btn").classList.contains("is-active");`),
    );

    const mini = await handleOf(run.driver, "minimode");
    assert.ok(mini, "the mini mode page");
    await waitFor(
      "the mini card's heart filled",
      async () =>
        (
          await inPage(
            run.driver,
            `return document.querySelector(".l-minimode__small--favorite")?.classList.contains("is-active") ?? false;`,
          )
        ).v,
    );
    await inPage(run.driver, `document.querySelector(".l-minimode__small--favorite").click(); return true;`);
    await run.driver.switchTo().window(main);
    await waitFor("the station no longer a favourite", async () => (await favoriteIds()).length === 0);
  },
  { timeoutMs: 120_000 },
);

test(
  "the settings' radio card lists the directory's countries and languages with Chinese labels, in both modes",
  async () => {
    const fixture = await startRadioDirectoryFixture({ stations: [rawStation(1), rawStation(2)] });
    const sandbox = makeSandbox({
      config: { "radio.internationalCountryCode": "DE", "radio.internationalLanguage": "german" },
    });
    const run = await startWith(sandbox, fixture);
    await run.page(`location.hash = "#/setting"; return true;`);
    await waitFor("the settings page", () => run.page(`return !!document.querySelector(".p-setting .tab-bar__tab");`));
    await run.page(
      `[...document.querySelectorAll(".p-setting .tab-bar__tab")].find((t) => t.textContent.trim() === "播放").click(); return true;`,
    );
    const selects = () =>
      run.page(`return [...document.querySelectorAll(".p-setting .select")].map((s) => s.textContent.trim());`);
    const international = await waitFor("the loaded facets", async () => {
      const shown = await selects();
      return shown.includes("德国 (2)") && shown.includes("德语 (2)") && shown;
    });
    assert.ok(international.includes("全球电台"), international.join("|"));
    const main = findWindow("main", run.programPid);
    await run.page(
      `document.querySelector(".p-setting .settings-card:last-of-type")?.scrollIntoView({ block: "center" }); return true;`,
    );
    await settle(run.driver);
    if (main) saveShot("settings-radio-card-international", main.id);

    await run.page(`window["@infra/app-config"].setConfig({ "radio.mode": "domestic" }); return true;`);
    const domestic = await waitFor("the domestic rows", async () => {
      const shown = await selects();
      return shown.includes("国内精选") && shown.includes("全国") && shown;
    });
    assert.equal(domestic.includes("德国 (2)"), false);
    await settle(run.driver);
    if (main) saveShot("settings-radio-card-domestic", main.id);
  },
  { timeoutMs: 120_000 },
);
