// The player in the real program: local files through the local-files source,
// the failure policy, the restored session after a restart, and the desktop's
// media controls over MPRIS on the suite's private session bus.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures } from "../lib/media.mjs";
import { inPage, logLines, makeSandbox, runSync, startDriven } from "../lib/program.mjs";

const song = (id, path, title = `Tone ${id}`) => ({
  platform: "本地",
  id,
  title,
  artist: "Qirvo",
  album: "Fixtures",
  duration: 40,
  artwork: null,
  localPath: path,
});

const PlayerState = { None: 0, Playing: 1, Paused: 2, Buffering: 3 };

async function playerReady(driver) {
  await waitFor("the player", async () => (await inPage(driver, `return !!window.__qirvoAutomation;`)).v, {
    timeoutMs: 20_000,
  });
}
const state = async (driver) => (await inPage(driver, `return window.__qirvoAutomation.state();`)).v;
const call = (driver, body, ...a) => inPage(driver, `const { player } = window.__qirvoAutomation; ${body}`, ...a);

async function playingAt(driver, id, what = `"${id}" playing`) {
  return waitFor(
    what,
    async () => {
      const s = await state(driver);
      return s.currentMusic?.id === id && s.playerState === PlayerState.Playing && s.progress.currentTime > 0.2 && s;
    },
    { timeoutMs: 20_000, intervalMs: 100 },
  );
}

// The entry's fields arrive as a JSON text.
const entryFields = (m) => (typeof m === "string" ? JSON.parse(m) : m);
const playbackEvents = (sandbox, name) =>
  logLines(sandbox)
    .filter((l) => l.messages?.[0] === "[playback]" && l.messages[1] && entryFields(l.messages[1]).event === name)
    .map((l) => entryFields(l.messages[1]));

async function handleOf(driver, label) {
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    if ((await inPage(driver, `return window.__QIRVO_IPC__ ? window.__QIRVO_IPC__.label : null;`)).v === label)
      return handle;
  }
  throw new Error(`no window ${label}`);
}

test(
  "player: failure policy, play, pause, next, previous, seek, quality, and a restart restores without playing",
  async () => {
    const media = makeAudioFixtures(40);
    const sandbox = makeSandbox({ config: { "playMusic.playError": "retry_with_source" } });
    let { driver, program } = await startDriven(sandbox);
    await playerReady(driver);

    // Three failing songs in a row in a queue of five: two skips, then a stop.
    const missing = ["x0", "x1", "x2", "x3", "x4"].map((id) => song(id, join(media, `${id}.mp3`)));
    await call(driver, `await player.playMusicWithReplaceQueue(a[0]); return true;`, missing);
    const stopped = await waitFor(
      "the stop after three failures",
      async () => playbackEvents(sandbox, "error-stop")[0],
      { timeoutMs: 30_000 },
    );
    assert.equal(stopped.consecutiveErrors, 3);
    assert.equal(stopped.limitReached, true);
    assert.equal(playbackEvents(sandbox, "error-skip-next").length, 2);
    const afterFailures = await state(driver);
    assert.equal(afterFailures.currentMusic.id, "x2");
    assert.equal(afterFailures.playerState, PlayerState.Paused);

    // A queue that plays.
    const songs = [
      song("a", join(media, "tone.flac")),
      song("b", join(media, "tone.mp3")),
      song("c", join(media, "tone.m4a")),
    ];
    await call(driver, `void player.playMusicWithReplaceQueue(a[0]); return true;`, songs);
    const first = await playingAt(driver, "a");
    // Served over the forwarder's file route, the element knows the real length.
    assert.ok(Math.abs(first.progress.duration - 40) < 1, `the real duration (${first.progress.duration})`);
    await call(driver, `player.pause(); return true;`);
    await waitFor("paused", async () => (await state(driver)).playerState === PlayerState.Paused);
    const pausedAt = (await state(driver)).progress.currentTime;
    await new Promise((r) => setTimeout(r, 600));
    assert.equal((await state(driver)).progress.currentTime, pausedAt, "time stands while paused");
    await call(driver, `void player.resume(); return true;`);
    await waitFor(
      "the resume after a pause",
      async () => {
        const s = await state(driver);
        return (
          s.currentMusic?.id === "a" && s.playerState === PlayerState.Playing && s.progress.currentTime > pausedAt + 0.5
        );
      },
      { timeoutMs: 10_000, intervalMs: 100 },
    );

    await call(driver, `void player.skipToNext(); return true;`);
    await playingAt(driver, "b");
    await call(driver, `void player.skipToPrev(); return true;`);
    await playingAt(driver, "a");
    await call(driver, `player.seekTo(20); return true;`);
    await waitFor("the seek", async () => {
      const t = (await state(driver)).progress.currentTime;
      return t >= 20 && t < 25;
    });
    // A seek ahead plays on from there: the same song, the time moving past it.
    const landed = (await state(driver)).progress.currentTime;
    await waitFor(
      "play on after the seek ahead",
      async () => {
        const s = await state(driver);
        return (
          s.currentMusic?.id === "a" && s.playerState === PlayerState.Playing && s.progress.currentTime > landed + 1
        );
      },
      { timeoutMs: 10_000, intervalMs: 100 },
    );
    // The local-files source names no quality, so its address counts for the
    // quality asked: the switch succeeds, keeps the position and plays on.
    const switched = await call(driver, `return await player.setQuality("high");`);
    assert.deepEqual(switched, { ok: true, v: true });
    assert.equal((await state(driver)).quality, "high");
    await playingAt(driver, "a", "playing on after the switch");

    await call(driver, `player.setVolume(0.5); player.setSpeed(1.5); player.setRepeatMode("loop"); return true;`);
    await waitFor("four seconds played", async () => (await state(driver)).progress.currentTime > 4, {
      timeoutMs: 10_000,
    });
    await call(driver, `player.pause(); return true;`);
    const before = await waitFor("paused again", async () => {
      const s = await state(driver);
      return s.playerState === PlayerState.Paused && s;
    });
    await inPage(driver, `setTimeout(() => window.__QIRVO_IPC__.invoke("exit_app"), 200); return true;`);
    await program.exited;

    ({ driver } = await startDriven(sandbox));
    await playerReady(driver);
    const restored = await waitFor(
      "the restored session",
      async () => {
        const s = await state(driver);
        const loaded = (await inPage(driver, `return window.__qirvoAutomation.hasSource();`)).v;
        return s.currentMusic?.id === "a" && loaded && s;
      },
      { timeoutMs: 20_000 },
    );
    assert.notEqual(restored.playerState, PlayerState.Playing, "restored, not playing");
    const savedAt = (await inPage(driver, `return JSON.parse(localStorage.getItem("player.currentProgress"));`)).v;
    assert.ok(
      Math.abs(savedAt - before.progress.currentTime) < 1,
      `saved position ${savedAt} vs ${before.progress.currentTime}`,
    );
    assert.deepEqual(
      [restored.volume, restored.speed, restored.repeatMode, restored.quality],
      [0.5, 1.5, "loop", before.quality],
    );
    await new Promise((r) => setTimeout(r, 1_000));
    assert.notEqual((await state(driver)).playerState, PlayerState.Playing, "still not playing a second later");
  },
  { timeoutMs: 180_000 },
);

test(
  "MPRIS: playerctl sees one player that follows the page and acts on it; the lyric window's command reaches the main window",
  async () => {
    const media = makeAudioFixtures(40);
    const sandbox = makeSandbox();
    const { driver } = await startDriven(sandbox, { hiddenPages: true });
    await playerReady(driver);
    const playerctl = (...args) =>
      runSync("playerctl", ["--player=qirvo", ...args], { env: sandbox.env, timeout: 10_000 }).stdout.trim();

    const songs = [song("a", join(media, "tone.flac"), "第一首"), song("b", join(media, "tone.m4a"), "第二首")];
    await call(driver, `void player.playMusicWithReplaceQueue(a[0]); return true;`, songs);
    await playingAt(driver, "a");

    // The program's one player, while audio plays. WebKitGTK's web process
    // would publish one of its own for any playing audio element
    // (org.webkit.app-….Sandboxed.…) were the session bus in its reach.
    const players = () =>
      runSync("playerctl", ["-l"], { env: sandbox.env, timeout: 10_000 }).stdout.trim().split("\n").filter(Boolean);
    await waitFor("MPRIS status Playing", async () => playerctl("status") === "Playing");
    assert.deepEqual(players(), ["qirvo"]);
    assert.equal(playerctl("metadata", "title"), "第一首");
    assert.equal(playerctl("metadata", "artist"), "Qirvo");
    assert.equal(playerctl("metadata", "album"), "Fixtures");
    assert.ok(Number(playerctl("metadata", "mpris:length")) > 0);
    const page = (await state(driver)).progress.currentTime;
    assert.ok(
      Math.abs(Number(playerctl("position")) - page) < 2.5,
      `position ${playerctl("position")} vs page ${page}`,
    );

    playerctl("play-pause");
    await waitFor("the page pauses", async () => (await state(driver)).playerState === PlayerState.Paused);
    await waitFor("MPRIS status Paused", async () => playerctl("status") === "Paused", { timeoutMs: 5_000 });
    // Paused, the position stands in the page and in MPRIS across the
    // element's later ticks, even when the element reports a position that
    // moves on (WebKitGTK's, for a moment after a pause, as its pipeline
    // settles; stood in for here by the element's own getter, 0.21 s on).
    // The ticks also report a length one second longer, which MPRIS shows
    // once their publication has arrived.
    const paused = (await state(driver)).progress;
    const mprisAt = () => Number(playerctl("position"));
    await waitFor("MPRIS at the page's paused position", async () => Math.abs(mprisAt() - paused.currentTime) < 1e-5, {
      timeoutMs: 5_000,
    });
    const ticks = await call(
      driver,
      `const ac = player.audioController; const el = ac.element; const seen = [];
       const real = (name) => Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, name);
       Object.defineProperty(el, "currentTime", {
         configurable: true, get: () => real("currentTime").get.call(el) + 0.21, set: (v) => real("currentTime").set.call(el, v),
       });
       Object.defineProperty(el, "duration", { configurable: true, get: () => real("duration").get.call(el) + 1 });
       const listener = (p) => seen.push(p.currentTime);
       ac.on("timeUpdate", listener);
       for (let i = 0; i < 3; i++) el.dispatchEvent(new Event("timeupdate"));
       ac.off("timeUpdate", listener);
       return seen;`,
    );
    const pausedAt = paused.currentTime;
    assert.deepEqual(ticks.v, [pausedAt, pausedAt, pausedAt], "the page's ticks while paused");
    assert.equal((await state(driver)).progress.currentTime, pausedAt, "the page's position stands");
    await waitFor(
      "the ticks' publication in MPRIS",
      async () => Math.abs(Number(playerctl("metadata", "mpris:length")) - (paused.duration + 1) * 1e6) < 2,
      { timeoutMs: 5_000 },
    );
    assert.ok(Math.abs(mprisAt() - pausedAt) < 1e-5, `MPRIS position ${mprisAt()} vs ${pausedAt}`);
    await call(
      driver,
      `const el = player.audioController.element; delete el.currentTime; delete el.duration;
       el.dispatchEvent(new Event("timeupdate")); return true;`,
    );

    playerctl("next");
    await playingAt(driver, "b", "next from MPRIS");
    await waitFor("MPRIS title of the next song", async () => playerctl("metadata", "title") === "第二首", {
      timeoutMs: 5_000,
    });

    // Seek back within what has played (see the seek in the case above).
    await waitFor("four seconds played", async () => (await state(driver)).progress.currentTime > 4, {
      timeoutMs: 10_000,
    });
    assert.deepEqual(players(), ["qirvo"], "still one player after seconds of the next song");
    // SetPosition past the length MPRIS knows is refused; that length grows
    // with the stream (above) and reaches MPRIS at most once a second.
    await waitFor("MPRIS knows a length past 1 s", async () => Number(playerctl("metadata", "mpris:length")) > 3e6, {
      timeoutMs: 5_000,
    });
    playerctl("position", "1");
    await waitFor("the page at 1 s", async () => {
      const t = (await state(driver)).progress.currentTime;
      return t >= 1 && t < 2.5;
    });
    await waitFor("MPRIS position near the page's", async () => Number(playerctl("position")) < 3.5, {
      timeoutMs: 5_000,
    });

    // The lyric window: its play/pause reaches the main window, and it may not
    // update the system media state.
    await handleOf(driver, "lyric");
    await inPage(driver, `window["@infra/app-sync-auxiliary"].sendCommand("play/pause"); return true;`);
    const refused = await inPage(
      driver,
      `return await window.__QIRVO_IPC__.invoke("desktop_media_update", { state: { status: "playing" } }).then(() => "resolved", (e) => String(e && e.message || e));`,
    );
    assert.equal(refused.v, "仅主窗口可以更新系统播放状态");
    await handleOf(driver, "main");
    await waitFor(
      "the main window pauses on the lyric window's command",
      async () => (await state(driver)).playerState === PlayerState.Paused,
    );
  },
  { timeoutMs: 120_000 },
);
