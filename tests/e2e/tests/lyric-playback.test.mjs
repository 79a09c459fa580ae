// A local song with an .lrc beside it plays in the real program: the
// full-screen player highlights the line of the position after a seek, the
// desktop lyric window shows the same line, and the mini card's buttons
// control the main window's player.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { handleOf, inPage, makeSandbox, settle, startDriven } from "../lib/program.mjs";
import { saveShot } from "../lib/x11.mjs";
import { findClientWindow, startDesktop } from "../lib/desktop.mjs";

function ffmpeg(...args) {
  const r = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

const LRC = [
  "[00:00.50]晚风吹过街角的路灯",
  "[00:05.00]月光洒在窗前的旧信纸上",
  "[00:10.00]我们说好明天再见",
  "[00:15.00]故事停在夏天的尽头",
].join("\n");

test(
  "a song with an .lrc: the full-screen lyric and the desktop lyric follow a seek; the mini card pauses the player",
  async () => {
    await startDesktop();
    const root = mkdtempSync(join(tmpdir(), "qirvo-lrc-"));
    onCleanup(() => rmSync(root, { recursive: true, force: true }));
    mkdirSync(join(root, "Music"));
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=330:duration=30",
      "-c:a",
      "flac",
      "-metadata",
      "title=旧信纸",
      "-metadata",
      "artist=晚风乐队",
      join(root, "Music", "letter.flac"),
    );
    writeFileSync(join(root, "Music", "letter.lrc"), LRC);

    const { driver, programPid } = await startDriven(makeSandbox({ config: { "lyric.enableDesktopLyric": true } }), {
      hiddenPages: true,
    });
    const main = await driver.getWindowHandle();
    await waitFor(
      "the player and the library",
      async () => (await inPage(driver, `return !!window.__qirvoAutomation && !!window["@infra/local-music"];`)).v,
      { timeoutMs: 30_000 },
    );
    const scanned = await inPage(
      driver,
      `const lib = window["@infra/local-music"]; await lib.syncScanFolders(a[0]);
    return (await lib.getAllMusicItems()).find((i) => i.title === "旧信纸");`,
      [join(root, "Music")],
    );
    assert.equal(scanned.ok, true, scanned.e);
    const played = await inPage(
      driver,
      `await window.__qirvoAutomation.player.playMusic(a[0]); return true;`,
      scanned.v,
    );
    assert.equal(played.ok, true, played.e);

    // The full-screen player lists the lines and follows a seek.
    await inPage(
      driver,
      `await window.__QIRVO_IPC__.emit("ovane-command", { v: 1, from: "main", command: "open-music-detail" }); return true;`,
    );
    await waitFor(
      "the lyric lines",
      async () => (await inPage(driver, `return document.querySelectorAll(".fs-lyric__line").length;`)).v === 4,
      { timeoutMs: 20_000 },
    );
    // Paused at 0:11, so the line stays however slowly the checks below run;
    // played again before the mini card's pause.
    await inPage(
      driver,
      `window.__qirvoAutomation.player.seekTo(11); window.__qirvoAutomation.player.pause(); return true;`,
    );
    await waitFor(
      "the line of 0:11 highlighted",
      async () =>
        (await inPage(driver, `return document.querySelector(".fs-lyric__line.is-active")?.textContent;`)).v ===
        "我们说好明天再见",
      { timeoutMs: 10_000 },
    );
    await settle(driver);
    saveShot("fullscreen-player-lyric", findClientWindow("main", programPid).id);

    // The desktop lyric window shows the same line.
    const miniHandle = await handleOf(driver, "minimode");
    await handleOf(driver, "lyric");
    await waitFor(
      "the desktop lyric line",
      async () =>
        (await inPage(driver, `return document.querySelector(".desktop-lyric__line")?.textContent;`)).v ===
        "我们说好明天再见",
      { timeoutMs: 30_000 },
    );
    await settle(driver);
    saveShot("desktop-lyric-playing");

    // The mini card's play button pauses the main window's player.
    await driver.switchTo().window(main);
    const playing = async () => (await inPage(driver, `return window.__qirvoAutomation.state().playerState;`)).v;
    await inPage(driver, `await window.__qirvoAutomation.player.resume(); return true;`);
    await waitFor("playing", async () => (await playing()) === 1);
    await driver.switchTo().window(miniHandle);
    await waitFor(
      "the mini card's play button",
      async () =>
        (await inPage(driver, `const b = document.querySelector(".l-minimode__button--play"); b?.click(); return !!b;`))
          .v,
    );
    await driver.switchTo().window(main);
    await waitFor("paused from the mini card", async () => (await playing()) === 2);
  },
  {
    timeoutMs: 150_000,
    // Now and then WebKitGTK holds a starting stream paused for buffering and
    // never lets it go (the element stays at HAVE_CURRENT_DATA with the whole
    // local file buffered, its time still; the pages answer as usual). The
    // runner prints the failed attempt and tries once more.
    retries: 1,
  },
);
