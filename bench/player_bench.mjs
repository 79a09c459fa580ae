// The player in the real program, in paired rounds against a baseline
// measured in the same page and run:
// - play → audible start (state Playing with currentTime advancing) of a
//   local file through the player, against a bare audio element playing the
//   same bytes the same way (fetched through the asset protocol into a blob);
// - publication while playing: cross-window state events per second (counted
//   in the lyric window), and the main thread's spare capacity (zero-delay
//   timer turns per second) while playing against the same while paused.
// Medians over QIRVO_BENCH_RUNS rounds (default 20), with min and max.
import { join } from "node:path";
import { stats } from "./bench-lib.mjs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { makeAudioFixtures } from "../tests/e2e/lib/media.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 20);
const fmt = ({ min, median, max }, unit = "") => `min ${min.toFixed(2)}${unit}  median ${median.toFixed(2)}${unit}  max ${max.toFixed(2)}${unit}`;

async function main() {
  const media = makeAudioFixtures(30);
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("the player", async () => (await inPage(driver, `return !!window.__qirvoAutomation;`)).v, { timeoutMs: 30_000 });
  const handles = {};
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    handles[(await inPage(driver, `return window.__QIRVO_IPC__.label;`)).v] = handle;
  }
  await driver.switchTo().window(handles.main);
  const file = join(media, "tone.flac");
  const item = (i) => ({ platform: "本地", id: `bench-${i}`, title: `t${i}`, artist: "a", album: "b", duration: 30, artwork: null, localPath: file });

  const player = [];
  const bare = [];
  for (let i = 0; i < RUNS; i++) {
    const t = await inPage(driver, `
      const { player, state } = window.__qirvoAutomation;
      player.pause();
      const t0 = performance.now();
      void player.playMusic(a[0]);
      for (;;) {
        const s = state();
        if (s.currentMusic?.id === a[0].id && s.playerState === 1 && s.progress.currentTime > 0) return performance.now() - t0;
        await new Promise((r) => setTimeout(r, 5));
      }`, item(i));
    player.push(t.v);
    const b = await inPage(driver, `
      window.__qirvoAutomation.player.pause();
      const asset = "asset://localhost/" + encodeURIComponent(a[0]);
      const t0 = performance.now();
      const blob = await (await fetch(asset)).blob();
      const el = new Audio(URL.createObjectURL(blob));
      await el.play();
      const start = el.currentTime;
      while (el.currentTime <= start) await new Promise((r) => setTimeout(r, 5));
      const ms = performance.now() - t0;
      el.pause(); URL.revokeObjectURL(el.src);
      return ms;`, file);
    if (!b.ok) throw new Error(`baseline round: ${b.e}`);
    bare.push(b.v);
  }
  const ratio = player.map((p, i) => p / bare[i]);
  console.log(`play → audible start, local file (${RUNS} paired rounds)`);
  console.log(`  player:   ${fmt(stats(player), " ms")}`);
  console.log(`  baseline: ${fmt(stats(bare), " ms")}  (bare audio element, same blob route)`);
  console.log(`  ratio:    ${fmt(stats(ratio))}`);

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
