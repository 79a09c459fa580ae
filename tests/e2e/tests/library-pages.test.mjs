// The library pages in the real program with real audio: a scanned folder on
// the local music page and its tabs, the scan dialog, a new sheet made from
// the song menu, renamed, searched and drag-sorted, a song played from it, and
// the recently played page, and a file deleted through the song menu into the
// trash of the throwaway home. Screenshots of every page go to build/e2e-shots.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, settle, startDriven } from "../lib/program.mjs";
import { mappedWindow, saveShot } from "../lib/x11.mjs";

function ffmpeg(...args) {
  const r = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

// folder, file, title, artist, album, seconds, track: "Blue Days" lists
// River Song (track 1) before Rain (track 2), against their titles.
const SONGS = [
  ["Rock", "morning.mp3", "清晨", "林一", "第一张", 4, 1],
  ["Rock", "river.mp3", "River Song", "Ann Lee", "Blue Days", 5, 1],
  ["Jazz", "night.mp3", "夜曲", "林一", "第二张", 3, 1],
  ["Jazz", "rain.mp3", "Rain", "Ann Lee", "Blue Days", 4, 2],
];

const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

test(
  "library pages: local music tabs, scan dialog, a sheet made, renamed, searched, sorted and played, recently played, a file trashed",
  async () => {
    const root = mkdtempSync(join(tmpdir(), "qirvo-pages-"));
    onCleanup(() => rmSync(root, { recursive: true, force: true }));
    const music = join(root, "Music");
    for (const [folder, file, title, artist, album, seconds, track] of SONGS) {
      mkdirSync(join(music, folder), { recursive: true });
      ffmpeg(
        "-f",
        "lavfi",
        "-i",
        `sine=frequency=440:duration=${seconds}`,
        "-c:a",
        "libmp3lame",
        "-metadata",
        `title=${title}`,
        "-metadata",
        `artist=${artist}`,
        "-metadata",
        `album=${album}`,
        "-metadata",
        `track=${track}`,
        join(music, folder, file),
      );
    }

    const sandbox = makeSandbox();
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mappedWindow("main", programPid);
    const page = (body, ...a) => pageValue(driver, body, ...a);
    const go = (hash) => page(`location.hash = a[0]; ${frame} return true;`, hash);
    const rows = () =>
      page(
        `return [...document.querySelectorAll(".song-table__row .song-table__cell--title")].map((e) => e.textContent)`,
      );
    // A click or a typed text once the page shows its element.
    const clickText = (selector, text) =>
      waitFor(`${selector} reading ${text}`, () =>
        page(
          `const el = [...document.querySelectorAll(a[0])].find((e) => e.textContent.includes(a[1])); if (!el) return false; el.click(); ${frame} return true;`,
          selector,
          text,
        ),
      );
    const type = (selector, text) =>
      waitFor(`${selector} to type into`, () =>
        page(
          `const input = document.querySelector(a[0]); if (!input) return false; const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(input, a[1]); input.dispatchEvent(new Event("input", { bubbles: true })); ${frame} return true;`,
          selector,
          text,
        ),
      );
    const rowsAre = (what, expected, sort = false) =>
      waitFor(what, async () => {
        const now = await rows();
        return JSON.stringify(sort ? now.sort() : now) === JSON.stringify(expected);
      });

    // The favourites sheet is the start page: empty at first.
    await waitFor(
      "the favourites page",
      async () =>
        (await inPage(driver, `return document.querySelector(".status-placeholder__title")?.textContent`)).v ===
        "歌单是空的",
    );
    saveShot("library-favorite-empty", main.id);

    // The folder joins the library; the local music page lists its songs.
    await waitFor(
      "the local music service",
      async () => (await inPage(driver, `return !!window["@infra/local-music"];`)).v,
    );
    const scan = await page(`return await window["@infra/local-music"].syncScanFolders(a[0]);`, [music]);
    assert.equal(scan.added, 4);
    await go("#/local-music");
    await waitFor("four songs", async () => (await rows()).length === 4);
    assert.deepEqual(
      await page(`return [...document.querySelectorAll(".tab-bar [data-tab-key]")].map((e) => e.textContent)`),
      ["单曲 (4)", "歌手 (2)", "专辑 (3)", "文件夹"],
    );
    saveShot("library-local-music-songs", main.id);
    await type(".lib-tabs-row input", "blue");
    await waitFor("the search", async () => (await rows()).sort().join() === "Rain,River Song");
    await type(".lib-tabs-row input", "");
    await clickText("[data-tab-key]", "歌手");
    await clickText(".lib-row", "林一");
    await rowsAre("the artist's songs", ["夜曲", "清晨"], true);
    await settle(driver);
    saveShot("library-local-music-artists", main.id);
    await clickText("[data-tab-key]", "专辑");
    await clickText(".lib-row", "Blue Days");
    await rowsAre("the album's songs by track number", ["River Song", "Rain"]);
    await settle(driver);
    saveShot("library-local-music-albums", main.id);
    await clickText("[data-tab-key]", "文件夹");
    await clickText(".lib-row", "Jazz");
    await rowsAre("the folder's songs", ["Rain", "夜曲"], true);
    await settle(driver);
    saveShot("library-local-music-folders", main.id);

    // The scan dialog lists the stored folder.
    await clickText("button", "扫描文件夹");
    await waitFor("the stored folder", async () =>
      (await inPage(driver, `return document.querySelector("[data-testid=scan-folders]")?.textContent`)).v?.includes(
        music,
      ),
    );
    assert.equal(
      await page(
        `return document.querySelectorAll(".modal input[type=checkbox]").length + ":" + document.querySelectorAll(".modal [role=checkbox]").length`,
      ),
      "0:1",
      "the kit's check box",
    );
    saveShot("library-scan-dialog", main.id);
    await clickText(".modal__footer button", "取消");

    // Song menu → add to sheet → new sheet.
    await clickText("[data-tab-key]", "单曲");
    await waitFor("four songs", async () => (await rows()).length === 4);
    await page(`const row = document.querySelector(".song-table__row"); row.click(); ${frame}
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true }));
    row.closest("[tabindex]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true })); ${frame}
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 80, clientY: box.top + 10 })); ${frame} return true;`);
    await clickText(".context-menu__item", "添加到歌单");
    await waitFor("the sheet chooser", () => page(`return !!document.querySelector(".modal .lib-row")`));
    await settle(driver);
    saveShot("library-add-to-sheet", main.id);
    await clickText(".modal .lib-row", "新建歌单");
    await type(".modal input", "跑步");
    await settle(driver);
    saveShot("library-create-sheet", main.id);
    await clickText(".modal__footer button", "创建");
    const entry = await waitFor(
      "the sheet in the sidebar",
      async () =>
        (
          await inPage(
            driver,
            `return [...document.querySelectorAll(".l-sidebar__item-label")].some((e) => e.textContent === "跑步")`,
          )
        ).v,
    );
    assert.ok(entry);
    await clickText(".l-sidebar__item", "跑步");
    // The local music page before it also lists four songs: the sheet's page
    // is known by its title.
    await waitFor(
      "the sheet's page with its songs",
      async () =>
        (await page(`return document.querySelector(".sheet-header__title")?.textContent ?? null`)) === "跑步" &&
        (await rows()).length === 4,
    );

    // Rename through the sidebar menu.
    await page(`const item = [...document.querySelectorAll(".l-sidebar__item")].find((e) => e.textContent.includes("跑步"));
    const box = item.getBoundingClientRect();
    item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 })); ${frame} return true;`);
    await clickText(".context-menu__item", "重命名歌单");
    await waitFor("the rename dialog", () => page(`return !!document.querySelector(".modal input")`));
    assert.equal(
      await page(`return document.querySelector(".modal__footer button:last-child").disabled`),
      true,
      "unchanged title",
    );
    await type(".modal input", "夜跑歌单");
    await clickText(".modal__footer button", "确认");
    await waitFor(
      "the new title",
      async () =>
        (await inPage(driver, `return document.querySelector(".sheet-header__title")?.textContent`)).v === "夜跑歌单",
    );

    // Search inside the sheet.
    await type(".song-toolbar input", "林一");
    await waitFor("the filtered rows", async () => (await rows()).length === 2);
    saveShot("library-sheet-search", main.id);
    // A search that matches nothing says so; no empty table, no end-of-list footer.
    await type(".song-toolbar input", "没有这首歌");
    await waitFor(
      "the no-match state",
      async () =>
        (
          await inPage(
            driver,
            `return document.querySelector(".status-placeholder--empty .status-placeholder__title")?.textContent`,
          )
        ).v === "暂无歌曲",
    );
    assert.deepEqual(
      await page(
        `return [document.querySelectorAll(".song-table").length, document.querySelectorAll(".list-footer").length]`,
      ),
      [0, 0],
    );
    saveShot("library-sheet-search-no-match", main.id);
    await type(".song-toolbar input", "");
    await waitFor("all rows", async () => (await rows()).length === 4);

    // Drag the last row onto the first: it goes before it, and stays so.
    const before = await rows();
    const dropped = await page(`const rows = document.querySelectorAll(".song-table__row");
    const from = rows[3].getBoundingClientRect(), to = rows[0].getBoundingClientRect();
    const fire = (el, type, x, y) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1 }));
    const x = from.left + 200;
    fire(rows[3], "pointerdown", x, from.top + 20);
    for (let y = from.top + 20; y >= to.top + 10; y -= 8) { fire(document, "pointermove", x, y); await new Promise((r) => requestAnimationFrame(r)); }
    fire(document, "pointerup", x, to.top + 10); ${frame} return true;`);
    assert.equal(dropped, true);
    // The list in its new order once the move has been stored and shown.
    const drag = await waitFor("the new order", async () => {
      const now = await rows();
      return now.join() !== before.join() && now;
    });
    assert.deepEqual(drag, [before[3], before[0], before[1], before[2]]);
    saveShot("library-sheet", main.id);

    // The media framework's first start in a new web process (its plugins,
    // the decoder, the sink) took 2.5–2.9 s on two busy cores, against the
    // player's 3 s for a source to start: a failed start skips to the next
    // song. It is made once here, by an element of the test's own on the
    // forwarder's file route the player uses, so the sheet's plays below are
    // not the first.
    const warmed = await page(
      `const forwarder = window.__qirvoAutomation.forwarder;
       await forwarder.whenReady();
       const audio = new Audio(forwarder.buildLocalFileUrl(a[0]));
       audio.muted = true;
       await audio.play();
       await new Promise((resolve) => { const on = () => audio.currentTime > 0 && resolve(); audio.ontimeupdate = on; on(); });
       audio.pause(); audio.removeAttribute("src"); audio.load();
       return true;`,
      join(music, SONGS[0][0], SONGS[0][1]),
    );
    assert.equal(warmed, true);

    // Play two songs from the sheet; recently played lists them newest first.
    for (const index of [1, 0]) {
      await page(
        `document.querySelectorAll(".song-table__row")[a[0]].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`,
        index,
      );
      await waitFor(
        `${drag[index]} playing`,
        async () =>
          (
            await inPage(
              driver,
              `return document.querySelector(".song-table__row.is-active .song-table__cell--title")?.textContent`,
            )
          ).v === drag[index],
      );
      await go("#/recently-played");
      await waitFor("the played song listed first", async () => (await rows())[0] === drag[index]);
      await page(`history.back(); ${frame} return true;`);
      await waitFor("the sheet again", async () => (await rows()).length === 4);
    }
    await go("#/recently-played");
    await waitFor("the played songs", async () => (await rows()).length === 2);
    assert.deepEqual(await rows(), [drag[0], drag[1]], `after playing ${drag[1]}, then ${drag[0]}`);
    assert.match(await page(`return document.querySelector(".lib-page__count").textContent`), /共 2 首/);
    saveShot("library-recently-played", main.id);

    // A song in the sheet and the favourites is deleted from the local music
    // page: its file goes to the trash and the song leaves every sheet.
    const victim = drag[3];
    const [folder, file] = SONGS.find((song) => song[2] === victim);
    const victimPath = join(music, folder, file);
    const rowOf = `const row = [...document.querySelectorAll(".song-table__row")].find((r) => r.querySelector(".song-table__cell--title").textContent === a[0]);`;
    await go("#/local-music");
    await waitFor("four songs", async () => (await rows()).length === 4);
    // The rows' buttons come with the table's own script, after its first rows.
    await waitFor("the song's heart", () =>
      page(
        `${rowOf} const heart = row?.querySelector(".favorite-btn"); if (!heart) return false; heart.click(); ${frame} return true;`,
        victim,
      ),
    );
    await page(
      `${rowOf} row.click(); ${frame} const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 80, clientY: box.top + 10 })); ${frame} return true;`,
      victim,
    );
    await clickText(".context-menu__item", "删除本地文件");
    await waitFor("the delete prompt", () => page(`return !!document.querySelector(".modal .modal__message")`));
    await settle(driver);
    assert.equal(
      await page(`return document.querySelector(".modal .modal__message").textContent`),
      "确定要删除本地文件吗？文件将移至回收站，同时从所有歌单中移除。",
    );
    saveShot("library-delete-confirm", main.id);
    await clickText(".modal__footer button", "确认");
    await waitFor("three songs left", async () => (await rows()).length === 3);
    assert.ok(!(await rows()).includes(victim));
    const trash = join(sandbox.dirs.data, "Trash");
    assert.ok(!existsSync(victimPath), "the file left its folder");
    assert.ok(existsSync(join(trash, "files", file)), "the file is in the trash");
    assert.match(
      readFileSync(join(trash, "info", `${file}.trashinfo`), "utf8"),
      new RegExp(`^\\[Trash Info\\]\\nPath=${victimPath}\\nDeletionDate=`),
    );
    await clickText(".l-sidebar__item", "夜跑歌单");
    await waitFor("the sheet without it", async () => (await rows()).length === 3);
    assert.ok(!(await rows()).includes(victim));
    await go("#/local-sheet/favorite");
    await waitFor(
      "the favourites empty again",
      async () =>
        (await inPage(driver, `return document.querySelector(".status-placeholder__title")?.textContent`)).v ===
        "歌单是空的",
    );

    // The search page names the keyword; with no searching source it says so.
    await go("#/search/" + encodeURIComponent("晴天"));
    // The page's code loads with its route's first visit.
    await waitFor(
      "the search page",
      async () => (await inPage(driver, `return document.querySelector(".search-page__title")?.textContent`)).v,
    );
    assert.equal(await page(`return document.querySelector(".search-page__title").textContent`), "「晴天」的搜索结果");
    saveShot("library-search", main.id);

    // A chart opened by address, without the chart it came from, says so.
    await go("#/toplist-detail/wy");
    await waitFor(
      "the missing chart",
      async () =>
        (await inPage(driver, `return document.querySelector(".status-placeholder__title")?.textContent`)).v ===
        "缺少榜单信息",
    );
    await go("#/musicsheet/" + encodeURIComponent("本地") + "/42");
    await waitFor(
      "the sheet page",
      async () => (await inPage(driver, `return document.querySelector("[data-page=sheet] .song-toolbar") !== null`)).v,
    );
    saveShot("library-online-sheet", main.id);
    await go("#/toplist");
    await waitFor("the chart page", async () =>
      (
        await inPage(
          driver,
          `return document.querySelector("[data-page=toplist] .status-placeholder__title")?.textContent`,
        )
      ).v?.includes("排行榜"),
    );
    saveShot("library-toplist", main.id);
    await go("#/recommend-sheets");
    await waitFor("the recommended sheets page", async () =>
      (
        await inPage(
          driver,
          `return document.querySelector("[data-page=recommend-sheets] .status-placeholder__title")?.textContent`,
        )
      ).v?.includes("热门歌单"),
    );
    await page(`window.history.pushState({ usr: { artistItem: { name: "林一", description: "x".repeat(60), fans: 12 } }, key: "a", idx: 99 }, "", "#/artist/" + encodeURIComponent("本地") + "/7");
    window.dispatchEvent(new PopStateEvent("popstate", { state: window.history.state })); ${frame} return true;`);
    await waitFor(
      "the artist page",
      async () =>
        (await inPage(driver, `return document.querySelector("[data-page=artist] .sheet-header__title")?.textContent`))
          .v === "林一",
    );
    assert.equal(
      await page(`return document.querySelector("[data-page=artist] .sheet-header__more")`),
      null,
      "no toggle at 60 characters",
    );
    saveShot("library-artist", main.id);
  },
  { timeoutMs: 180_000 },
);
