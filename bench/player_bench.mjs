// The player in the real program, in paired rounds against a baseline
// measured in the same page and run:
// - play → audible start (state Playing with currentTime advancing) of a
//   local file and of a source script's remote source (our sample script,
//   its song served by a loopback fixture server), each against a bare audio
//   element playing the very address the player's element played (the
//   forwarder's file route, the forwarder's relay of the remote address); the
//   two alternate which goes first;
// - publication while playing: cross-window state events per second (counted
//   in the lyric window), and the main thread's spare capacity (zero-delay
//   timer turns per second) while playing against the same while paused.
// Medians over QIRVO_BENCH_RUNS rounds (default 20), with min and max.
import { readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { stats } from "./bench-lib.mjs";
import { onCleanup, runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { makeAudioFixtures } from "../tests/e2e/lib/media.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";
import { servicesEnv } from "../tests/e2e/lib/services.mjs";

const fixtures = await import(new URL("../web/src/features/plugins/testing/fixture-server.mjs", import.meta.url).href);

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 20);
const fmt = ({ min, median, max }, unit = "") =>
  `min ${min.toFixed(2)}${unit}  median ${median.toFixed(2)}${unit}  max ${max.toFixed(2)}${unit}`;

// The player's play call until its element plays the new address with time
// past 0 (audible), and until the player's own state says Playing with time
// past 0 (what its windows show; the element reports time about four times a
// second). Answers both times and the address the element played.
const playerRound = `
  const { player, state } = window.__qirvoAutomation;
  const el = player.audioController.element;
  player.pause();
  const before = el.currentSrc;
  const t0 = performance.now();
  void player.playMusic(a[0]);
  let audible = null;
  for (;;) {
    if (audible === null && el.currentSrc && el.currentSrc !== before && !el.paused && el.currentTime > 0) audible = performance.now() - t0;
    const s = state();
    if (audible !== null && s.currentMusic?.id === a[0].id && s.playerState === 1 && s.progress.currentTime > 0)
      return { ms: audible, reported: performance.now() - t0, src: el.currentSrc };
    await new Promise((r) => setTimeout(r, 2));
  }`;
// A bare element on the same address, with the player paused.
const bareRound = `
  window.__qirvoAutomation.player.pause();
  const t0 = performance.now();
  const el = new Audio(a[0]);
  await el.play();
  while (el.currentTime <= 0) await new Promise((r) => setTimeout(r, 2));
  const ms = performance.now() - t0;
  el.pause(); el.removeAttribute("src"); el.load();
  return { ms };`;

async function pairedRounds(driver, what, item) {
  const run = async (body, arg) => {
    const r = await inPage(driver, body, arg);
    if (!r.ok) throw new Error(`${what}: ${r.e}`);
    return r.v;
  };
  // A first play outside the count: the pipeline's plugins, the script's
  // worker and the forwarder's first connection are warm for both sides.
  let src = (await run(playerRound, item("warm"))).src;
  const player = [];
  const reported = [];
  const bare = [];
  const playerOnce = async (i) => {
    const p = await run(playerRound, item(i));
    src = p.src;
    player.push(p.ms);
    reported.push(p.reported);
  };
  for (let i = 0; i < RUNS; i++) {
    if (i % 2 === 0) {
      await playerOnce(i);
      bare.push((await run(bareRound, src)).ms);
    } else {
      bare.push((await run(bareRound, src)).ms);
      await playerOnce(i);
    }
  }
  const ratio = player.map((p, i) => p / bare[i]);
  console.log(`play → audible start, ${what} (${RUNS} paired rounds)`);
  console.log(`  player:   ${fmt(stats(player), " ms")}  (its element playing, time past 0)`);
  console.log(`  player's state Playing with time past 0: ${fmt(stats(reported), " ms")}`);
  console.log(
    `  baseline: ${fmt(stats(bare), " ms")}  (bare audio element, ${new URL(src).searchParams.has("file") ? "the forwarder's file route" : "the forwarder's relay"})`,
  );
  console.log(`  ratio:    ${fmt(stats(ratio))}`);
}

async function main() {
  const media = makeAudioFixtures(30);
  const server = await fixtures.startFixtureServer(undefined, {
    "/audio/tone.mp3": { type: "audio/mpeg", body: readFileSync(join(media, "tone.mp3")) },
  });
  onCleanup(() => server.close());
  const sandbox = makeSandbox();
  const scriptFile = join(sandbox.dirs.home, "good-source.js");
  writeFileSync(scriptFile, fixtures.sampleScript("good-source.js", server.origin));
  const { driver } = await startDriven(sandbox, {
    // The lyric window's page counts the state events below.
    hiddenPages: true,
    env: servicesEnv(sandbox, { loopback: [`127.0.0.1:${server.port}`] }),
  });
  await waitFor(
    "the player and the plugin manager",
    async () => (await inPage(driver, `return !!window.__qirvoAutomation && !!window["@infra/plugin-manager"];`)).v,
    { timeoutMs: 30_000 },
  );
  const handles = {};
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    handles[(await inPage(driver, `return window.__QIRVO_IPC__.label;`)).v] = handle;
  }
  await driver.switchTo().window(handles.main);
  const installed = await inPage(
    driver,
    `return await window["@infra/plugin-manager"].installPlugin(a[0]);`,
    scriptFile,
  );
  if (!installed.ok || !installed.v?.success)
    throw new Error(`installing the sample script: ${JSON.stringify(installed)}`);
  console.log(
    `load average at start: ${loadavg()
      .map((l) => l.toFixed(1))
      .join(" ")}`,
  );

  const file = join(media, "tone.flac");
  const item = (i) => ({
    platform: "本地",
    id: `bench-${i}`,
    title: `t${i}`,
    artist: "a",
    album: "b",
    duration: 30,
    artwork: null,
    localPath: file,
  });
  await pairedRounds(driver, "local file", item);
  const remote = (i) => ({
    platform: "测试酷我",
    id: `remote-${i}`,
    title: `r${i}`,
    artist: "a",
    album: "b",
    duration: 30,
    artwork: null,
  });
  await pairedRounds(driver, "a source script's remote source", remote);
  console.log(
    `load average after the rounds: ${loadavg()
      .map((l) => l.toFixed(1))
      .join(" ")}`,
  );

  // Publication while playing.
  await inPage(driver, `void window.__qirvoAutomation.player.playMusic(a[0]); return 1;`, item("pub"));
  await sleep(1_500);
  await driver.switchTo().window(handles.lyric);
  const countEvents = `
    let n = 0;
    const ipc = window.__QIRVO_IPC__;
    const id = await ipc.listen("ovane-app-state-sync", () => n++);
    await new Promise((r) => setTimeout(r, a[0]));
    await ipc.unlisten("ovane-app-state-sync", id);
    return n;`;
  const spare = `
    let turns = 0;
    const end = performance.now() + a[0];
    while (performance.now() < end) { await new Promise((r) => setTimeout(r, 0)); turns++; }
    return turns;`;
  const eventsPerSecond = [];
  const playingTurns = [];
  const pausedTurns = [];
  const windowMs = 2_000;
  for (let i = 0; i < Math.max(5, Math.floor(RUNS / 2)); i++) {
    await driver.switchTo().window(handles.lyric);
    const ev = await inPage(driver, countEvents, windowMs);
    eventsPerSecond.push((ev.v / windowMs) * 1000);
    await driver.switchTo().window(handles.main);
    playingTurns.push((await inPage(driver, spare, 1_000)).v);
    await inPage(driver, `window.__qirvoAutomation.player.pause(); return 1;`);
    pausedTurns.push((await inPage(driver, spare, 1_000)).v);
    await inPage(driver, `void window.__qirvoAutomation.player.playMusic(a[0]); return 1;`, item(`pub${i}`));
    await sleep(1_200);
  }
  console.log(`publication while playing`);
  console.log(`  state events on the bus: ${fmt(stats(eventsPerSecond), "/s")}`);
  console.log(`  main-thread timer turns/s playing: ${fmt(stats(playingTurns))}`);
  console.log(`  main-thread timer turns/s paused:  ${fmt(stats(pausedTurns))}`);
  console.log(`  spare capacity playing/paused: ${fmt(stats(playingTurns.map((p, i) => p / pausedTurns[i])))}`);
}

main()
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => runCleanups());
