// The main window at its smallest size (900 × 600) in the three built-in
// looks: the player bar with a long title and an open popover, the album view,
// a song menu over the list, and the settings page. Screenshots go to
// build/e2e-shots/small-<look>-<what>.png.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { xdotool } from "../lib/desktop.mjs";
import { inPage, makeSandbox, pageValue, settle, startDriven } from "../lib/program.mjs";
import { mappedWindow, saveShot } from "../lib/x11.mjs";

const LOOKS = [["default"], ["light"], ["pure-black"]];
const LONG = "一首名字很长很长的歌：在夜色里穿过整座城市的最后一班地铁";
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

test(
  "the smallest window keeps every player-bar control reachable, in three looks",
  async () => {
    const root = mkdtempSync(join(tmpdir(), "qirvo-small-"));
    onCleanup(() => rmSync(root, { recursive: true, force: true }));
    const music = join(root, "Music");
    mkdirSync(music, { recursive: true });
    for (const [file, title, track] of [
      ["a.mp3", LONG, "2"],
      ["b.mp3", "短歌", "1"],
    ]) {
      const r = spawnSync("ffmpeg", [
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:duration=30",
        "-c:a",
        "libmp3lame",
        "-metadata",
        `title=${title}`,
        "-metadata",
        "artist=一位名字也不短的歌手",
        "-metadata",
        `album=${LONG}`,
        "-metadata",
        `track=${track}`,
        join(music, file),
      ]);
      assert.equal(r.status, 0, String(r.stderr));
    }
    const sandbox = makeSandbox();
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mappedWindow("main", programPid);
    const page = (body, ...a) => pageValue(driver, body, ...a);
    await waitFor(
      "the player",
      async () => (await inPage(driver, `return !!window.__qirvoAutomation && !!window["@infra/local-music"]`)).v,
      { timeoutMs: 30_000 },
    );
    xdotool("windowsize", main.id, 900, 600);
    await waitFor(
      "900 × 600",
      async () => (await inPage(driver, `return innerWidth === 900 && innerHeight === 600`)).v,
    );

    await page(`return await window["@infra/local-music"].syncScanFolders(a[0]);`, [music]);
    await page(`location.hash = "#/local-music"; ${frame} return true;`);
    await waitFor(
      "two songs",
      async () => (await inPage(driver, `return document.querySelectorAll(".song-table__row").length`)).v === 2,
    );
    // The long song plays, then pauses: the bar shows it.
    await page(`const row = [...document.querySelectorAll(".song-table__row")].find((r) => r.textContent.includes("夜色"));
    row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); ${frame} return true;`);
    await waitFor(
      "the long title in the bar",
      async () =>
        (await inPage(driver, `return document.querySelector(".l-player-bar__title")?.textContent`)).v === LONG,
    );
    await page(`window.__qirvoAutomation.player.pause(); return true;`);

    const outside = () =>
      page(`return [...document.querySelectorAll(".l-player-bar button")].filter((b) => {
    const r = b.getBoundingClientRect(); return r.width === 0 || r.left < 0 || r.right > innerWidth || r.bottom > innerHeight;
  }).map((b) => b.title || b.textContent);`);
    for (const [look] of LOOKS) {
      await page(
        `const service = window["@infra/themepack"];
      const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
      await service.selectTheme(pack); return true;`,
        look,
      );
      assert.deepEqual(await outside(), [], `${look}: every player-bar control inside the window`);
      const [title, artist] = await page(
        `return [".l-player-bar__title", ".l-player-bar__artist"].map((s) => document.querySelector(s).getBoundingClientRect().width);`,
      );
      // Both long: they share the line evenly, a few characters each, not a dot and one.
      assert.ok(title >= 75 && artist >= 75, `${look}: title and artist readable (${title}, ${artist})`);

      // The volume popover over the song list.
      await page(`const menu = document.querySelector('.l-player-bar button[title="静音"]').closest(".hover-menu");
      menu.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })); return true;`);
      await waitFor("the volume popover", () => page(`return !!document.querySelector(".hover-menu.is-open")`));
      await settle(driver);
      saveShot(`small-${look}-player-bar`, main.id);
      await page(`const menu = document.querySelector(".hover-menu.is-open");
      menu?.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })); return true;`);
      await waitFor("the volume popover closed", () => page(`return !document.querySelector(".hover-menu.is-open")`));

      // The album view, and a song menu over the list.
      await page(`[...document.querySelectorAll("[data-tab-key]")].find((e) => e.textContent.includes("专辑")).click(); ${frame}
      document.querySelector(".lib-row")?.click(); ${frame} return true;`);
      await waitFor("the album's songs", () => page(`return !!document.querySelector(".song-table__row")`));
      await page(`const row = document.querySelector(".song-table__row"); const box = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 120, clientY: box.top + 10 })); ${frame} return true;`);
      await waitFor("the song menu", () => page(`return !!document.querySelector(".context-menu")`));
      await settle(driver);
      saveShot(`small-${look}-albums-menu`, main.id);
      await page(
        `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); ${frame} return true;`,
      );
      await page(
        `[...document.querySelectorAll("[data-tab-key]")].find((e) => e.textContent.includes("单曲")).click(); ${frame} return true;`,
      );

      await page(`location.hash = "#/setting"; ${frame} return true;`);
      await settle(driver);
      saveShot(`small-${look}-settings`, main.id);
      // The tab bar keeps one row.
      const tabRows = await page(
        `return new Set([...document.querySelectorAll(".p-setting .tab-bar__tab")].map((t) => Math.round(t.getBoundingClientRect().top))).size;`,
      );
      assert.equal(tabRows, 1, `${look}: the settings tabs in one row`);
      const openTab = async (key) => {
        await page(`document.querySelector('[data-tab-key="' + a[0] + '"]').click(); ${frame} return true;`, key);
        await settle(driver);
      };
      // The shortcuts: the scope's title on one line.
      await openTab("shortcuts");
      const scopeLines = await page(
        `const el = [...document.querySelectorAll(".p-setting *")].find((e) => e.children.length === 0 && e.textContent.trim() === "软件内");
         if (!el) return null; const r = el.getBoundingClientRect(); return Math.round(r.height / parseFloat(getComputedStyle(el).lineHeight || "20"));`,
      );
      assert.ok(scopeLines === null || scopeLines <= 1, `${look}: 软件内 on one line (${scopeLines})`);
      saveShot(`small-${look}-settings-shortcuts`, main.id);
      // The backup section's WebDAV form: the address's hint stays beside its field, not under it.
      await openTab("backup");
      await page(
        `[...document.querySelectorAll(".radio-group__option")].find((o) => o.textContent.trim() === "WebDAV 备份").click(); ${frame} return true;`,
      );
      const overlap = await page(
        `const input = document.querySelector('[data-setting="backup.webdav.url"]').closest(".settings-row");
         const text = input.querySelector(".settings-row__text").getBoundingClientRect();
         const control = input.querySelector(".settings-row__control").getBoundingClientRect();
         return text.right > control.left + 1 && text.bottom > control.top && text.top < control.bottom;`,
      );
      assert.equal(overlap, false, `${look}: the WebDAV hint beside its field`);
      saveShot(`small-${look}-settings-backup`, main.id);
      await openTab("general");
      await page(`location.hash = "#/local-music"; ${frame} return true;`);
      await waitFor(
        "the songs again",
        async () => (await page(`return document.querySelectorAll(".song-table__row").length`)) === 2,
      );
    }
    // A little wider: the title's column keeps its fixed 270 px.
    xdotool("windowsize", main.id, 1020, 600);
    await waitFor("1020 × 600", async () => (await inPage(driver, `return innerWidth === 1020`)).v);
    await page(`${frame} return true;`);
    const widths = await page(`const w = (s) => document.querySelector(s).getBoundingClientRect().width;
    return [w(".l-player-bar__left"), w(".l-player-bar__title"), w(".l-player-bar__artist")];`);
    assert.ok(widths[0] >= 269, `the title's column keeps its 270 px (${widths[0]})`);
    assert.ok(widths[1] >= 95 && widths[2] >= 95, `title and artist share it readably (${widths})`);
    saveShot("small-default-player-bar-1020", main.id);
    // Back at 900 px, a song whose file is gone: the player's notice reads on one line, over the page.
    xdotool("windowsize", main.id, 900, 600);
    await waitFor("900 again", async () => (await inPage(driver, `return innerWidth === 900`)).v);
    const gone = {
      platform: "本地",
      id: "gone",
      title: "不在了",
      artist: "无",
      album: "",
      duration: 30,
      artwork: null,
      localPath: join(music, "gone.mp3"),
    };
    await page(`void window.__qirvoAutomation.player.playMusicWithReplaceQueue([a[0]]); return true;`, gone);
    const NOTICE = "这首歌暂时无法播放，请重试或更换音源";
    await waitFor("the notice", () =>
      page(`return [...document.querySelectorAll(".toast__title")].some((e) => e.textContent === a[0]);`, NOTICE),
    );
    await settle(driver);
    const lines = await page(
      `const e = [...document.querySelectorAll(".toast__title")].find((e) => e.textContent === a[0]);
      return Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));`,
      NOTICE,
    );
    assert.equal(lines, 1, "the notice on one line");
    saveShot("small-pure-black-toast", main.id);
  },
  { timeoutMs: 120_000 },
);
