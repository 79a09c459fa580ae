// A song downloaded through a fixture source script in the real program: the
// task pauses and resumes, the file lands under its (long CJK) song name,
// is audio by ffprobe, shows in the downloaded sheet, and the downloads page
// shows the queue and the completed list.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures, startMediaServer } from "../lib/media.mjs";
import { inPage, logLines, makeSandbox, pageValue, settle, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";
import { xdotool } from "../lib/desktop.mjs";
import { mappedWindow, saveShot } from "../lib/x11.mjs";

const page = pageValue;

// Answers every song with the loopback file named by its id.
const script = (origin) => `/**
 * @name 下载测试音源
 * @version 1.0.0
 */
const { EVENT_NAMES, on, send } = globalThis.lx;
on(EVENT_NAMES.request, ({ action, info }) => {
  if (action !== "musicUrl") return Promise.reject(new Error("unsupported"));
  return Promise.resolve("${origin}/" + info.musicInfo.songmid);
});
send(EVENT_NAMES.inited, { sources: { kw: { name: "测试酷我", type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k"] } } });
`;

test(
  "downloads: a song from a source script, paused, resumed, named, in the sheet and on the page",
  async () => {
    const media = makeAudioFixtures(4);
    const server = await startMediaServer(media);
    const sandbox = makeSandbox({ config: {} });
    const folder = join(sandbox.dirs.home, "音乐下载");
    // The script's song address is held to public addresses, as a real
    // source's would be: the fixture is let through as a listed service.
    const { driver, programPid } = await startDriven(sandbox, {
      env: servicesEnv(sandbox, { loopback: [new URL(server.origin).host] }),
    });
    await waitFor(
      "the shell",
      async () => (await inPage(driver, `return !!document.querySelector(".l-app-shell")`)).v,
      { timeoutMs: 30_000 },
    );
    await page(driver, `window["@infra/app-config"].setConfig({ "download.path": a[0] }); return true;`, folder);
    const installed = await page(
      driver,
      `return await window["@infra/plugin-manager"].installPluginFromCode(a[0]);`,
      script(server.origin),
    );
    assert.ok(installed && installed.success !== false, JSON.stringify(installed));

    const title = "很长的中文歌名".repeat(12);
    const song = {
      platform: "kw",
      id: "tone.mp3",
      songmid: "tone.mp3",
      title,
      artist: "测试歌手",
      album: "专辑",
      duration: 4,
      artwork: null,
    };
    const task = await page(
      driver,
      `return await window["@infra/download-manager"].addTask({ musicItem: a[0] });`,
      song,
    );
    assert.equal(task.status, "pending");
    // Pause and resume: the task comes back to the queue and finishes.
    await page(driver, `await window["@infra/download-manager"].pauseTask(a[0]); return true;`, task.id);
    const paused = await page(
      driver,
      `return (await window["@infra/download-manager"].getAllTasks()).map((t) => t.status);`,
    );
    assert.deepEqual(paused, ["paused"]);
    await page(driver, `location.hash = "#/download"; return true;`);
    const main = await mappedWindow("main", programPid);
    await waitFor(
      "the paused row",
      async () => (await inPage(driver, `return document.querySelector(".p-downloads__row")?.textContent ?? ""`)).v,
    );
    saveShot("downloads-queue-paused", main.id);
    await page(driver, `await window["@infra/download-manager"].resumeTask(a[0]); return true;`, task.id);

    const downloaded = await waitFor(
      "the finished download",
      async () =>
        (await inPage(driver, `return (await window["@infra/download-manager"].getAllDownloaded())[0] ?? null`)).v,
      { timeoutMs: 30_000 },
    );
    assert.equal(downloaded.platform, "kw");
    assert.equal(downloaded.musicId, "tone.mp3");
    const files = readdirSync(folder);
    assert.deepEqual(files, [downloaded.path.split("/").pop()]);
    assert.ok(Buffer.byteLength(files[0]) <= 255, files[0]);
    assert.ok(files[0].startsWith("很长的中文歌名") && files[0].endsWith(".mp3"), files[0]);
    const probe = spawnSync(
      "ffprobe",
      ["-v", "error", "-show_entries", "format=format_name,duration", "-of", "json", downloaded.path],
      { encoding: "utf8" },
    );
    assert.equal(probe.status, 0, probe.stderr);
    assert.equal(JSON.parse(probe.stdout).format.format_name, "mp3");
    const sheet = await page(
      driver,
      `return (await window["@infra/music-sheet"].getSheetDetail("__downloaded__")).musicList.map((m) => m.id);`,
    );
    assert.deepEqual(sheet, ["tone.mp3"]);
    assert.ok(server.requests.some((r) => r.path === "/tone.mp3"));

    await page(driver, `document.querySelectorAll(".p-downloads .tab-bar [data-tab-key]")[1]?.click(); return true;`);
    await settle(driver);
    saveShot("downloads-completed", main.id);
  },
  { timeoutMs: 120_000 },
);

// The entry's fields arrive as a JSON text.
const playbackEvents = (sandbox, name) =>
  logLines(sandbox)
    .filter((l) => l.messages?.[0] === "[playback]" && l.messages[1])
    .map((l) => (typeof l.messages[1] === "string" ? JSON.parse(l.messages[1]) : l.messages[1]))
    .filter((e) => e.event === name);

test(
  "downloads: a downloaded song plays from its file with its script's server gone; a failing source says so",
  async () => {
    const media = makeAudioFixtures(20);
    const server = await startMediaServer(media);
    const sandbox = makeSandbox({ config: { "playMusic.playError": "retry_with_source" } });
    const folder = join(sandbox.dirs.home, "音乐下载");
    const { driver, programPid } = await startDriven(sandbox, {
      env: servicesEnv(sandbox, { loopback: [new URL(server.origin).host] }),
    });
    await waitFor("the player", async () => (await inPage(driver, `return !!window.__qirvoAutomation`)).v, {
      timeoutMs: 30_000,
    });
    await page(driver, `window["@infra/app-config"].setConfig({ "download.path": a[0] }); return true;`, folder);
    const installed = await page(
      driver,
      `return await window["@infra/plugin-manager"].installPluginFromCode(a[0]);`,
      script(server.origin),
    );
    assert.ok(installed && installed.success !== false, JSON.stringify(installed));
    const song = (id, title) => ({
      platform: "kw",
      id,
      songmid: id,
      title,
      artist: "测试歌手",
      album: "专辑",
      duration: 20,
      artwork: null,
    });
    await page(
      driver,
      `return await window["@infra/download-manager"].addTask({ musicItem: a[0] });`,
      song("tone.mp3", "已下载"),
    );
    await waitFor(
      "the finished download",
      async () =>
        (await inPage(driver, `return (await window["@infra/download-manager"].getAllDownloaded())[0] ?? null`)).v,
      { timeoutMs: 30_000 },
    );
    // The download client hears of the new file before the player asks.
    await waitFor(
      "the download client's record",
      async () =>
        (
          await inPage(
            driver,
            `return !!window.__qirvoAutomation.downloads?.isDownloaded({ platform: "kw", id: "tone.mp3" })`,
          )
        ).v,
    );
    await server.close();
    const fetchedBefore = server.requests.length;

    await page(
      driver,
      `void window.__qirvoAutomation.player.playMusicWithReplaceQueue([a[0]]); return true;`,
      song("tone.mp3", "已下载"),
    );
    const playing = await waitFor(
      "the downloaded song playing",
      async () => {
        const s = (await inPage(driver, `return window.__qirvoAutomation.state()`)).v;
        return s.currentMusic?.id === "tone.mp3" && s.playerState === 1 && s.progress.currentTime > 0.2 && s;
      },
      { timeoutMs: 20_000 },
    );
    assert.ok(playing);
    const started = await waitFor("the track-playing entry", async () => playbackEvents(sandbox, "track-playing")[0]);
    assert.equal(started.provider, "downloaded");
    assert.equal(server.requests.length, fetchedBefore, "nothing asked of the stopped server");

    // A song that is not downloaded: the script's address leads nowhere, and
    // the user is told, in each look, at the smallest window size.
    const main = await mappedWindow("main", programPid);
    xdotool("windowsize", main.id, 900, 600);
    await waitFor(
      "900 × 600",
      async () => (await inPage(driver, `return innerWidth === 900 && innerHeight === 600`)).v,
    );
    for (const look of ["default", "light", "pure-black"]) {
      await page(
        driver,
        `const service = window["@infra/themepack"];
        const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
        await service.selectTheme(pack); return true;`,
        look,
      );
      await waitFor(
        "no notice left",
        async () => (await inPage(driver, `return !document.querySelector(".toast")`)).v,
        {
          timeoutMs: 20_000,
        },
      );
      await page(
        driver,
        `void window.__qirvoAutomation.player.playMusicWithReplaceQueue([a[0]]); return true;`,
        song(`gone-${look}.flac`, "无法播放"),
      );
      const notice = await waitFor(
        `the failing source's notice (${look})`,
        async () =>
          (
            await inPage(
              driver,
              `return [...document.querySelectorAll(".toast__title")].map((t) => t.textContent).join("|")`,
            )
          ).v,
        { timeoutMs: 30_000 },
      );
      await waitFor(
        "the notice in place",
        async () => (await inPage(driver, `return document.getAnimations().every((a) => a.playState !== "running")`)).v,
      );
      saveShot(`player-notice-source-unavailable-${look}`, main.id);
      assert.equal(notice, "这首歌暂时无法播放，请重试或更换音源");
    }
  },
  { timeoutMs: 180_000 },
);
