// The recommendation page of the music-service account in the real program,
// against the account's web API simulated on loopback over TLS (test CA, test
// RSA key, obvious test constants): logging in through the page's button,
// the three lists, a search without a match, quick tab switches, the radar's
// fallback, the error view, logging out, and a "wy" song played through the
// account with the account's lyric. A build without the account's
// configuration shows why the login is off. Screenshots in the three looks:
// build/e2e-shots/netease-<look>-<what>.png.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { accountFixture, mainWindow, startAccount } from "../lib/netease-account.mjs";
import { inPage, makeSandbox, pageValue, settle, startDriven } from "../lib/program.mjs";
import { saveShot } from "../lib/x11.mjs";

const LOOKS = ["default", "light", "pure-black"];
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

const selectLook = (driver, look) =>
  pageValue(
    driver,
    `const service = window["@infra/themepack"];
    const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
    await service.selectTheme(pack); ${frame} return true;`,
    look,
  );

const pageText = (driver, selector) =>
  pageValue(driver, `return document.querySelector(a[0])?.textContent ?? null;`, selector);

test(
  "without the account's configuration the page says so and nothing else",
  async () => {
    const { driver, programPid } = await startDriven(makeSandbox());
    const main = await mainWindow(driver, programPid);
    await pageValue(driver, `location.hash = "#/netease-recommend"; ${frame} return true;`);
    await waitFor(
      "the note",
      async () => (await pageText(driver, ".netease-page__unavailable")) === "此构建未配置网易云账号服务",
    );
    const buttons = await pageValue(
      driver,
      `return [...document.querySelectorAll("[data-page=netease-recommend] button")].map((b) => [b.textContent, b.disabled]);`,
    );
    assert.deepEqual(buttons, [], "nothing invites a login that cannot happen");
    assert.deepEqual(
      await pageValue(driver, `return document.querySelector("[data-page=netease-recommend]").innerText.trim();`),
      "此构建未配置网易云账号服务",
    );
    for (const look of [...LOOKS.slice(1), LOOKS[0]]) {
      await selectLook(driver, look);
      saveShot(`netease-${look}-not-configured`, main.id);
    }
  },
  { timeoutMs: 90_000 },
);

test(
  "the account's page: login, lists, search, quick tabs, fallback, error view, a played song with its lyric, logout",
  async () => {
    const { defaultAccount } = accountFixture;
    const account = defaultAccount();
    const { driver, main, media, fixture, holdPath } = await startAccount(account);
    account.urls = {
      10000: { url: `${media.origin}/wy.mp3`, level: "exhigh" },
      10001: { url: `${media.origin}/wy.mp3`, level: "exhigh", freeTrialInfo: { start: 0, end: 30 } },
      10002: { url: `${media.origin}/wy.mp3`, level: "higher" },
    };
    account.lyrics = { 10000: { lrc: "[00:00.00]账号里的歌词\n[00:30.00]第二行" } };
    const page = (body, ...a) => pageValue(driver, body, ...a);
    const text = (selector) => pageText(driver, selector);
    const rows = () =>
      page(`return document.querySelectorAll("[data-page=netease-recommend] .song-table__row").length;`);
    const banner = () =>
      page(`const b = document.querySelector(".netease-page__banner");
      return b && [b.querySelector("h2").textContent, b.querySelector("p").textContent, b.querySelector(".netease-page__count").textContent];`);
    const click = (selector, label) =>
      page(
        `const b = [...document.querySelectorAll(a[0])].find((e) => e.textContent.trim() === a[1]);
        if (!b) throw new Error("no " + a[1]); b.click(); ${frame} return true;`,
        selector,
        label,
      );
    const shots = async (what) => {
      for (const look of LOOKS) {
        await selectLook(driver, look);
        await settle(driver);
        saveShot(`netease-${look}-${what}`, main.id);
      }
      await selectLook(driver, "default");
    };

    await page(`location.hash = "#/netease-recommend"; ${frame} return true;`);
    await waitFor(
      "the login card",
      async () => (await text("[data-account=logged-out] .netease-page__title")) !== null,
    );
    assert.equal(await text(".netease-page__unavailable"), null, "a configured build has no note");
    await shots("logged-out");

    // Logging in: the login window visits the service's page, which leaves the cookies.
    await waitFor("the login button enabled", () =>
      page(`return document.querySelector("[data-account=logged-out] button")?.disabled === false;`),
    );
    await click("[data-account=logged-out] button", "登录网易云");
    await waitFor("the account header", async () => (await text("[data-account=connected]")) !== null, {
      timeoutMs: 30_000,
    });
    assert.equal(await text(".netease-page__nickname"), "测试用户");
    assert.equal(await text(".netease-page__vip"), "VIP");
    assert.equal(await text(".netease-page__account-hint"), "UID: 7001 · 只是测试");
    await waitFor("the radar's songs", async () => (await rows()) > 0);
    assert.deepEqual(await banner(), ["私人雷达", "测试雷达", "共 30 首"]);
    await shots("radar");

    // A search without a match: an empty table, the count of the whole list.
    await page(`const input = document.querySelector("[data-page=netease-recommend] .song-toolbar input");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "没有这首歌");
    input.dispatchEvent(new Event("input", { bubbles: true })); ${frame} return true;`);
    await waitFor("no rows", async () => (await rows()) === 0);
    assert.equal(await text("[data-page=netease-recommend] .status-placeholder__title"), "暂无歌曲");
    assert.equal((await banner())[2], "共 30 首");
    await page(`const input = document.querySelector("[data-page=netease-recommend] .song-toolbar input");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
    input.dispatchEvent(new Event("input", { bubbles: true })); ${frame} return true;`);
    await waitFor("the rows again", async () => (await rows()) > 0);

    // The error view: the first load of a list fails.
    account.failing = ["/weapi/v1/radio/get"];
    await click("[role=tab]", "私人漫游");
    await waitFor(
      "the error view",
      async () => (await text("[data-page=netease-recommend] .status-placeholder--error")) !== null,
    );
    await shots("error");
    account.failing = [];

    // Quick switches: the daily songs answer after the personal FM and are dropped.
    await click("[role=tab]", "私人雷达");
    await waitFor("the radar again", async () => (await banner())?.[2] === "共 30 首" && (await rows()) > 0);
    const releaseDaily = holdPath("/weapi/v3/discovery/recommend/songs");
    await page(`const s = window["@infra/netease-account"]; const own = s.getDailyRecommendSongs.bind(s);
    window.__dailySettled = false;
    s.getDailyRecommendSongs = () => own().finally(() => { window.__dailySettled = true; s.getDailyRecommendSongs = own; });
    return true;`);
    await click("[role=tab]", "每日推荐");
    await waitFor("the daily request held", () =>
      fixture.requests.some((r) => r.path === "/weapi/v3/discovery/recommend/songs"),
    );
    await click("[role=tab]", "私人漫游");
    await waitFor("the personal FM", async () => (await rows()) === 3);
    releaseDaily();
    await waitFor("the daily answer in the page", () => page(`return window.__dailySettled;`));
    await page(`${frame} ${frame} return true;`);
    assert.deepEqual(await banner(), ["私人漫游", "根据你的听歌偏好为你连续推荐歌曲", "共 3 首"]);
    assert.equal(await rows(), 3);
    await shots("fm");
    await click("[role=tab]", "每日推荐");
    await waitFor("the daily songs", async () => (await banner())?.[2] === "共 30 首" && (await rows()) > 0);
    assert.deepEqual(await banner(), ["每日歌曲推荐", "根据你的音乐偏好每日 6:00 更新", "共 30 首"]);
    await shots("daily");

    // Without a radar playlist the daily songs stand in, under their own banner.
    await click("[role=tab]", "私人雷达");
    account.radar = null;
    await click(".song-toolbar button", "重试");
    await waitFor("the fallback banner", async () => (await banner())?.[0] === "私人推荐（每日推荐）");
    assert.deepEqual(await banner(), [
      "私人推荐（每日推荐）",
      "未找到独立雷达歌单，已为你展示个性化每日推荐歌曲",
      "共 30 首",
    ]);
    await shots("fallback");

    // A radar of 800 tracks and 1,500 ids lists 1,000 songs.
    account.radar = { id: 9002, name: "私人雷达", description: "大雷达", tracks: 800, trackIds: 1500 };
    await click(".song-toolbar button", "重试");
    await waitFor("1000 songs", async () => (await banner())?.[2] === "共 1000 首", { timeoutMs: 30_000 });

    // A "wy" song plays from the account's address (with its Referer) and shows the account's lyric.
    const before = media.requests.length;
    await page(
      `document.querySelector("[data-page=netease-recommend] .song-table__row").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`,
    );
    await waitFor(
      "the song playing",
      async () => {
        const s = await page(
          `const s = window.__qirvoAutomation.state(); return [s.playerState, s.currentMusic?.platform, s.currentMusic?.id];`,
        );
        return s[0] === 1 && s[1] === "wy" && s[2] === "10000";
      },
      { timeoutMs: 30_000 },
    );
    const fetched = media.requests.slice(before).filter((r) => r.path === "/wy.mp3");
    assert.ok(fetched.length > 0, "the account's address was fetched");
    assert.ok(
      fetched.every((r) => r.referer === "https://music.test/"),
      JSON.stringify(fetched),
    );
    await page(
      `await window.__QIRVO_IPC__.emit("ovane-command", { v: 1, from: "main", command: "open-music-detail" }); return true;`,
    );
    await waitFor(
      "the account's lyric",
      async () =>
        (await page(`return [...document.querySelectorAll(".fs-lyric__line")].map((e) => e.textContent);`)).includes(
          "账号里的歌词",
        ),
      { timeoutMs: 20_000 },
    );
    await page(
      `window.__qirvoAutomation.player.pause(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); ${frame} return true;`,
    );

    // A trial clip is no address; "higher" is the quality "low".
    assert.equal(await page(`return await window["@infra/netease-account"].getMusicUrl("10001", "standard");`), null);
    assert.equal(
      (await page(`return await window["@infra/netease-account"].getMusicUrl("10002", "super");`))?.quality,
      "low",
    );

    // Logging out empties the lists and shows the login card again.
    await waitFor("the page again", async () => (await text("[data-account=connected]")) !== null);
    await click("[data-account=connected] button", "退出登录");
    await waitFor("the login card", async () => (await text("[data-account=logged-out]")) !== null);
    assert.equal(await rows(), 0);
    const session = await inPage(driver, `return await window.__QIRVO_IPC__.invoke("netease_session");`);
    assert.equal(session.v?.loggedIn, false, JSON.stringify(session));
  },
  { timeoutMs: 240_000 },
);
