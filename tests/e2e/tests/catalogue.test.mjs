// The catalogue pages in the real program against the music services
// simulated on loopback: the program keeps the real service names and
// reaches the kit's fixture through the simulated-services host map over TLS
// from the test CA. A script declaring all six source keys fills search,
// charts, recommended sheets, sheets, albums and artists, and plays a song
// per key; the helpers' client values come from `plugin.helperConfig`.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test, waitFor } from "../lib/harness.mjs";
import {
  KEYS,
  chip,
  clickText,
  count,
  go,
  rowsReading,
  searchFromTopBar,
  startCatalogue,
  tab,
  texts,
} from "../lib/catalogue.mjs";
import { inPage, pageValue, settle } from "../lib/program.mjs";
import { findWindow, saveShot } from "../lib/x11.mjs";

const themeCss = (key) =>
  readFileSync(new URL(`../../../web/src/shared/theme/builtin/${key}/index.css`, import.meta.url), "utf8");
const LOOKS = [
  ["default", null],
  ["light", themeCss("light")],
  ["pure-black", themeCss("pure-black")],
];

const startWithServices = ({ configured }) => startCatalogue({ configured, hold: "慢", hostile: "坏" });

const clickFirst = (driver, selector) =>
  waitFor(
    `a ${selector}`,
    async () =>
      (
        await inPage(
          driver,
          `const el = document.querySelector(a[0]); if (!el) return false; el.click(); return true;`,
          selector,
        )
      ).v === true,
  );

async function setLook(driver, css) {
  await inPage(
    driver,
    `let s = document.getElementById("themepack-style");
    if (a[0] === null) { s && s.remove(); return true; }
    if (!s) { s = document.createElement("style"); s.id = "themepack-style"; document.head.appendChild(s); }
    s.textContent = a[0]; return true;`,
    css,
  );
}

/** Lets pictures load and transitions end before a picture of the window. */
const shot = async (driver, name, windowId) => {
  await settle(driver);
  saveShot(name, windowId);
};

test(
  "catalogue pages fill from every service, page, open details and play a song per key",
  async () => {
    const { driver, programPid, fixture, media, services } = await startWithServices({ configured: true });
    const main = await findWindow("main", programPid);
    const requested = (host, pathPrefix) =>
      fixture.requests.filter((r) => r.host === host && r.path.startsWith(pathPrefix));

    // Search: each key's songs, then NetEase's albums, artists and sheets.
    await searchFromTopBar(driver, "晴天");
    for (const key of KEYS) {
      await chip(driver, key);
      await rowsReading(
        driver,
        { tx: "QQ歌0", kg: "酷狗歌0", kw: "酷我歌0", wy: "网易歌0", mg: "咪咕歌0", qs: "汽水歌0" }[key],
      );
      await shot(driver, `catalogue-search-music-${key}`, main.id);
    }
    assert.ok(
      requested("c.y.qq.com", "/soso/fcgi-bin/client_search_cp?").some((r) => r.path.includes("w=%E6%99%B4%E5%A4%A9")),
      "the QQ keyword is percent-encoded",
    );
    for (const [label, type] of [
      ["专辑", "album"],
      ["作者", "artist"],
      ["歌单", "sheet"],
    ]) {
      await tab(driver, label);
      await waitFor(`NetEase ${type} cards`, async () => (await count(driver, ".media-card")) > 0);
      assert.deepEqual(await texts(driver, ".search-page__chips .chip"), ["目录-wy"], `only NetEase searches ${type}`);
      await shot(driver, `catalogue-search-${type}`, main.id);
    }

    // Load more: scrolling to the end of NetEase's songs asks for the second page.
    await tab(driver, "音乐");
    await chip(driver, "wy");
    await rowsReading(driver, "网易歌0");
    await waitFor(
      "the second page's rows",
      async () => {
        await inPage(
          driver,
          `const rows = document.querySelectorAll(".song-table__row"); rows[rows.length - 1].scrollIntoView(); return true;`,
        );
        return ((await texts(driver, ".song-table__row")) ?? []).some((t) => t.includes("网易歌45"));
      },
      { timeoutMs: 20_000, intervalMs: 300 },
    );
    assert.ok(requested("music.163.com", "/api/search/get/web").some((r) => r.body.includes("offset=30")));

    // A new keyword closes the connection of the old keyword's running search.
    await searchFromTopBar(driver, "慢");
    await waitFor("the held search", () => services.state.held >= 1);
    await searchFromTopBar(driver, "新歌");
    await rowsReading(driver, "网易歌0");
    await waitFor("the old search's connection closed", () => services.state.heldClosed >= services.state.held, {
      timeoutMs: 20_000,
    });

    // A hostile answer (HTML with status 200) shows the search's error; the Qishui failure shows its own text.
    await searchFromTopBar(driver, "坏");
    await chip(driver, "tx");
    await waitFor(
      "the error of an HTML answer",
      async () =>
        (await count(driver, ".song-table__row")) === 0 &&
        (await count(driver, ".status-placeholder--error, [data-status=error]")) > 0,
    );
    await shot(driver, "catalogue-search-hostile-error", main.id);
    services.state.qsFailure = 1001;
    await searchFromTopBar(driver, "汽水故障");
    await chip(driver, "qs");
    await waitFor("the Qishui failure text", async () =>
      (await pageValue(driver, `return document.querySelector(".lib-page").textContent;`)).includes(
        "汽水搜索服务暂不可用（错误码 1001），请稍后重试",
      ),
    );
    await shot(driver, "catalogue-search-qishui-failure", main.id);
    services.state.qsFailure = 0;

    // Charts: one tab per service with charts (Kuwo's from its signed query), then one chart's songs.
    await go(driver, "/toplist");
    for (const [key, chart] of [
      ["tx", "QQ巅峰榜·流行指数"],
      ["kg", "酷狗TOP500"],
      ["kw", "酷我热歌榜"],
      ["wy", "飙升榜"],
    ]) {
      await tab(driver, "目录-" + key);
      await waitFor(`${key} charts`, async () => ((await texts(driver, ".media-card__title")) ?? []).includes(chart));
      await shot(driver, `catalogue-charts-${key}`, main.id);
    }
    assert.deepEqual(await texts(driver, ".tab-bar__tab"), ["目录-tx", "目录-kg", "目录-kw", "目录-wy"]);
    await tab(driver, "目录-kw");
    await clickText(driver, ".media-card__title", "酷我热歌榜");
    await rowsReading(driver, "酷我热歌0");
    await shot(driver, "catalogue-chart", main.id);

    // Recommended sheets: the tag panel open, a tag picked, a sheet opened.
    await go(driver, "/recommend-sheets");
    await tab(driver, "目录-tx");
    await waitFor("recommended sheets", async () =>
      ((await texts(driver, ".media-card__title")) ?? []).includes("QQ歌单10000000-0"),
    );
    await clickFirst(driver, ".search-page__chips .chip");
    await waitFor("the tag panel", async () => (await count(driver, ".tag-panel .chip")) === 4);
    await shot(driver, "catalogue-recommend-tags", main.id);
    await clickText(driver, ".tag-panel .chip", "摇滚");
    await waitFor("the sheets of the tag", async () =>
      ((await texts(driver, ".media-card__title")) ?? []).includes("QQ歌单15-0"),
    );
    await clickText(driver, ".media-card__title", "QQ歌单15-0");
    await rowsReading(driver, "QQ单曲0");
    await shot(driver, "catalogue-sheet", main.id);
    // The answer gives no total: the first page of the 40 songs is not the
    // sheet's count; the whole list, loaded by scrolling, is.
    assert.doesNotMatch((await texts(driver, ".sheet-header__meta")).join(""), /首歌曲/);
    await waitFor("the sheet's last page", async () => {
      await inPage(
        driver,
        `const el = document.querySelector(".l-app-shell__content"); el.scrollTop = el.scrollHeight; return true;`,
      );
      return ((await texts(driver, ".song-table__row")) ?? []).some((t) => t.includes("QQ单曲39"));
    });
    assert.match((await texts(driver, ".sheet-header__meta")).join(""), /(^|· )40 首歌曲$/);

    // An album and both tabs of an artist, opened from NetEase's search.
    await searchFromTopBar(driver, "专辑");
    await tab(driver, "专辑");
    await waitFor("album cards", async () => (await count(driver, ".media-card")) > 0);
    await clickFirst(driver, ".media-card");
    await rowsReading(driver, "网易歌1");
    await shot(driver, "catalogue-album", main.id);
    await searchFromTopBar(driver, "歌手");
    await tab(driver, "作者");
    await waitFor("artist cards", async () => (await count(driver, ".media-card")) > 0);
    await clickFirst(driver, ".media-card");
    await rowsReading(driver, "网易歌2");
    await shot(driver, "catalogue-artist-music", main.id);
    await tab(driver, "专辑");
    await waitFor("the artist's albums", async () =>
      ((await texts(driver, ".media-card__title")) ?? []).includes("网易专辑"),
    );
    await shot(driver, "catalogue-artist-albums", main.id);

    // The other two looks, where colours matter: search, charts, the tag panel, an artist.
    for (const [look, css] of LOOKS.slice(1)) {
      await setLook(driver, css);
      await searchFromTopBar(driver, "晴天" + look);
      await chip(driver, "wy");
      await rowsReading(driver, "网易歌0");
      await shot(driver, `catalogue-${look}-search-music`, main.id);
      await tab(driver, "歌单");
      await waitFor("sheet cards", async () => (await count(driver, ".media-card")) > 0);
      await shot(driver, `catalogue-${look}-search-sheet`, main.id);
      await go(driver, "/toplist");
      await tab(driver, "目录-tx");
      await waitFor("charts", async () => (await count(driver, ".media-card")) > 0);
      await shot(driver, `catalogue-${look}-charts`, main.id);
      await go(driver, "/recommend-sheets");
      await waitFor("recommended sheets", async () => (await count(driver, ".media-card")) > 0);
      await clickFirst(driver, ".search-page__chips .chip");
      await waitFor("the tag panel", async () => (await count(driver, ".tag-panel .chip")) > 0);
      await shot(driver, `catalogue-${look}-recommend-tags`, main.id);
    }
    await setLook(driver, null);

    // A song per key plays (Migu's address from the resolver's "location"),
    // and the full-screen player shows its lyric.
    const lyrics = {
      tx: "QQ 歌词第一行",
      kg: "酷狗歌词第一行",
      kw: "酷我歌词第一行",
      wy: "网易歌词第一行",
      mg: "咪咕歌词第一行",
    };
    await searchFromTopBar(driver, "播放");
    for (const key of KEYS) {
      await chip(driver, key);
      await waitFor(`${key} rows`, async () => (await count(driver, ".song-table__row")) > 0);
      const before = media.requests.length;
      await inPage(
        driver,
        `document.querySelector(".song-table__row").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`,
      );
      await waitFor(
        `${key} playing`,
        async () => {
          const s = await pageValue(
            driver,
            `const s = window.__qirvoAutomation.state(); return { state: s.playerState, platform: s.currentMusic?.platform };`,
          );
          return s.state === 1 && s.platform === "目录-" + key;
        },
        { timeoutMs: 30_000 },
      );
      const paths = media.requests.slice(before).map((r) => r.path);
      assert.ok(paths.includes(key === "mg" ? "/mg-location.mp3" : `/${key}.mp3`), `${key}: ${paths}`);
      if (key === "mg") assert.ok(!paths.includes("/mg.mp3"), "the script is not asked when Migu's resolver answers");
      if (lyrics[key]) {
        await inPage(
          driver,
          `await window.__QIRVO_IPC__.emit("ovane-command", { v: 1, from: "main", command: "open-music-detail" }); return true;`,
        );
        await waitFor(
          `${key} lyric full-screen`,
          async () => ((await texts(driver, ".fs-lyric__line")) ?? []).includes(lyrics[key]),
          { timeoutMs: 20_000 },
        );
        if (key === "mg") await shot(driver, "catalogue-fullscreen-lyric-mg", main.id);
        // Pressed again, as a person would, if the player is still open after a while.
        let pressed = 0;
        await waitFor("the full-screen player closed", async () => {
          if ((await count(driver, ".fs-lyric__line")) === 0) return true;
          if (Date.now() >= pressed + 3000) {
            pressed = Date.now();
            await inPage(driver, `window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); return true;`);
          }
          return false;
        });
      }
    }
    const resolver = requested("app.pd.nf.migu.cn", "/MIGUM2.0/v1.0/content/sub/listenSong.do");
    assert.equal(resolver.length, 1);
    assert.match(resolver[0].path, /userId=12345678901234567890123/);
  },
  { timeoutMs: 420_000 },
);

test(
  "without helper values Kuwo's charts and tags, Migu's resolver and the Qishui search are absent",
  async () => {
    const { driver, fixture, media } = await startWithServices({ configured: false });
    const methods = await pageValue(
      driver,
      `return Object.fromEntries((await window["@infra/plugin-manager"].getAllPlugins()).map((d) => [d.platform, d.supportedMethod]));`,
    );
    for (const absent of ["getTopLists", "getTopListDetail", "getRecommendSheetTags"])
      assert.ok(!methods["目录-kw"].includes(absent), absent);
    assert.ok(methods["目录-kw"].includes("search"));
    assert.deepEqual(methods["目录-qs"], ["getMediaSource"]);

    await go(driver, "/toplist");
    await waitFor("chart tabs", async () => (await count(driver, ".tab-bar__tab")) > 0);
    assert.deepEqual(await texts(driver, ".tab-bar__tab"), ["目录-tx", "目录-kg", "目录-wy"]);

    // Migu's song plays from the script's address; the resolver is never asked.
    await searchFromTopBar(driver, "咪咕");
    await chip(driver, "mg");
    await waitFor("Migu rows", async () => (await count(driver, ".song-table__row")) > 0);
    await inPage(
      driver,
      `document.querySelector(".song-table__row").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`,
    );
    await waitFor(
      "Migu playing",
      async () => (await pageValue(driver, `return window.__qirvoAutomation.state().playerState;`)) === 1,
      { timeoutMs: 30_000 },
    );
    assert.ok(media.requests.some((r) => r.path === "/mg.mp3"));
    assert.equal(fixture.requests.filter((r) => r.path.includes("listenSong.do")).length, 0);
    assert.equal(fixture.requests.filter((r) => r.host.endsWith("qishui.com")).length, 0);
  },
  { timeoutMs: 180_000 },
);
