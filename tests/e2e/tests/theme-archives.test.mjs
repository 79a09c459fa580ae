// Theme archives installed the way a user does it: 主题广场's install button,
// the real file dialog (driven with xdotool under a window manager), two
// archives chosen at once, each with its own toast; then the installed pack
// in all three windows.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { constants, deflateRawSync } from "node:zlib";
import { test, waitFor } from "../lib/harness.mjs";
import { findClientWindow, startDesktop, xdotool } from "../lib/desktop.mjs";
import { handleOf, inPage, makeSandbox, pageValue, settle } from "../lib/program.mjs";
import { saveShot, windowInfo } from "../lib/x11.mjs";
import { startedWithShell, zipOf } from "../lib/theme-packs.mjs";

const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

const archive = (name, base, brand) =>
  zipOf({
    "config.json": JSON.stringify({ name, author: "测试作者", version: "1.0.0", preview: "@/thumb.svg" }),
    "index.css": `:root { --color-bg-base: ${base}; --color-fill-brand: ${brand}; --color-text-brand: ${brand}; }`,
    "thumb.svg": `<svg xmlns="http://www.w3.org/2000/svg" width="440" height="240"><rect width="440" height="240" fill="${base}"/><rect x="40" y="160" width="200" height="24" rx="12" fill="${brand}"/></svg>`,
  });

// The program's visible X windows (inside a window manager's frames too).
function programWindows(pid) {
  try {
    return xdotool("search", "--onlyvisible", "--pid", pid, "--name", ".*").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// A picture of one screen region, as the compositor shows it over the desktop.
function shotOfRegion(name, { x, y, width, height }, margin = 16) {
  const file = saveShot(name);
  const geometry = `${width + 2 * margin}x${height + 2 * margin}+${Math.max(0, x - margin)}+${Math.max(0, y - margin)}`;
  execFileSync("convert", [file, "-crop", geometry, "+repage", file]);
}

test(
  "two archives chosen at once in the real file dialog install with a toast each; the pack shows in all three windows",
  async () => {
    await startDesktop();
    const sandbox = makeSandbox({ config: { "lyric.enableDesktopLyric": true } });
    const folder = join(sandbox.dirs.home, "主题下载");
    mkdirSync(folder);
    writeFileSync(join(folder, "coral.mftheme"), archive("Coral", "rgb(58, 28, 36)", "rgb(255, 127, 102)"));
    writeFileSync(join(folder, "moss.zip"), archive("Moss", "rgb(24, 44, 30)", "rgb(150, 210, 120)"));
    const run = await startedWithShell(sandbox);
    const { driver, programPid } = run;
    const page = (body, ...a) => pageValue(driver, body, ...a);

    // The start may still move to its first page: the theme page is asked for until it shows.
    await waitFor(
      "the install button",
      async () =>
        (
          await inPage(
            driver,
            `if (location.hash !== "#/theme") location.hash = "#/theme"; ${frame} return !!document.querySelector(".p-theme__actions button")`,
          )
        ).v,
      { timeoutMs: 30_000 },
    );
    const before = new Set(programWindows(programPid));
    await page(`document.querySelector(".p-theme__actions button").click(); return true;`);
    const dialog = await waitFor("the file dialog", () => programWindows(programPid).find((id) => !before.has(id)), {
      timeoutMs: 20_000,
    });
    await waitFor("the dialog mapped", () => windowInfo(dialog).mapped);
    xdotool("windowactivate", "--sync", dialog);
    // To the folder by its path, then every file the filter shows, then 打开.
    // The keys reach the dialog in order through the X server.
    xdotool("key", "--clearmodifiers", "ctrl+l");
    // Slowly: the entry completes names as it goes, and a keystroke that
    // overtakes a completion doubles a separator.
    xdotool("type", "--delay", 150, "~/主题下载/");
    xdotool("key", "Return");
    // The folder lists its files on its own time: until it has, a choice of
    // all of them is none and leaves the dialog open, so it is made again.
    let shots = 0;
    await waitFor(
      "the dialog to take the archives",
      () => {
        try {
          if (!windowInfo(dialog).mapped) return true;
        } catch {
          return true; // destroyed
        }
        if (shots === 0) saveShot("theme-archives-dialog");
        xdotool("key", "--clearmodifiers", "ctrl+a");
        if (shots++ === 0) saveShot("theme-archives-dialog-selected");
        xdotool("key", "Return");
        return false;
      },
      { timeoutMs: 30_000, intervalMs: 1000 },
    );

    await waitFor(
      "both toasts",
      async () => {
        const texts =
          (await inPage(driver, `return [...document.querySelectorAll(".toast")].map((t) => t.textContent)`)).v ?? [];
        return texts.some((t) => t.includes("Coral")) && texts.some((t) => t.includes("Moss"));
      },
      { timeoutMs: 30_000 },
    );
    const packs = await page(
      `return (await window["@infra/themepack"].loadAllThemePacks()).filter((p) => !p.builtin).map((p) => p.name).sort()`,
    );
    assert.deepEqual(packs, ["Coral", "Moss"]);

    // A zip bomb (half a MiB that inflates to 512 MiB of zeros, declaring
    // the most an entry may hold) is refused while it inflates; nothing of it
    // is installed.
    const block = deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: constants.Z_SYNC_FLUSH });
    const bombPath = join(folder, "bomb.mftheme");
    writeFileSync(
      bombPath,
      zipOf(
        { "config.json": JSON.stringify({ name: "Bomb" }) },
        { "index.css": { body: Buffer.concat([...Array(512).fill(block), Buffer.from([3, 0])]), size: 16 << 20 } },
      ),
    );
    assert.equal(await page(`return await window["@infra/themepack"].installThemePack(a[0])`, bombPath), null);
    assert.deepEqual(
      await page(
        `return (await window["@infra/themepack"].loadAllThemePacks()).filter((p) => !p.builtin).map((p) => p.name).sort()`,
      ),
      ["Coral", "Moss"],
    );

    // Coral chosen on its card: the main window, the desktop lyric and the mini window wear it.
    await page(`const card = [...document.querySelectorAll('[data-tab="local"] .theme-card')].find((c) => c.textContent.includes("Coral"));
    card.click(); card.scrollIntoView({ block: "center" }); ${frame} return true;`);
    await waitFor(
      "Coral in the main window",
      async () =>
        (await inPage(driver, `return getComputedStyle(document.body).backgroundColor`)).v === "rgb(58, 28, 36)",
    );
    await settle(driver);
    saveShot("theme-archives-main", run.main.id);
    const mainHandle = await handleOf(driver, "main");
    await handleOf(driver, "lyric");
    await waitFor("Coral in the lyric window", async () =>
      ((await inPage(driver, `return document.getElementById("themepack-style")?.textContent ?? ""`)).v ?? "").includes(
        "rgb(255, 127, 102)",
      ),
    );
    const lyric = findClientWindow("lyric", programPid);
    shotOfRegion("theme-archives-lyric", windowInfo(lyric.id));
    await driver.switchTo().window(mainHandle);
    await page(`await window.__QIRVO_IPC__.invoke("toggle_minimode"); return true;`);
    const mini = await waitFor(
      "the mini window",
      () => {
        const w = findClientWindow("minimode", programPid);
        return w && windowInfo(w.id).mapped && w;
      },
      { timeoutMs: 20_000 },
    );
    await waitFor("the main window hidden", () => !windowInfo(run.main.id).mapped);
    const song = {
      platform: "本地",
      id: "e2e-1",
      title: "珊瑚海",
      artist: "测试歌手",
      album: "",
      duration: 200,
      artwork: null,
    };
    await page(
      `await window.__QIRVO_IPC__.emit("ovane-app-state-sync", { v: 1, from: "main", full: false, state: a[0] }); return true;`,
      { musicItem: song, playerState: 1, progress: { currentTime: 80, duration: 200 } },
    );
    await handleOf(driver, "minimode");
    await waitFor(
      "Coral in the mini window",
      async () =>
        (await inPage(driver, `return getComputedStyle(document.body).getPropertyValue("--color-fill-brand").trim()`))
          .v === "rgb(255, 127, 102)",
    );
    await settle(driver); // the mini page, first shown, at rest and painted
    shotOfRegion("theme-archives-mini", windowInfo(mini.id));
  },
  { timeoutMs: 180_000 },
);
