// The radio player in the real program, in paired rounds against baselines
// measured in the same page and run (which side goes first alternates):
// - start to audible (the element's first "playing") of a live HLS station
//   against the library's own hls.js playing the fixture's playlist directly;
// - the MP3 streamer (its 4 s start-up buffer included) against a bare audio
//   element on the same paced Icecast-like stream;
// - plain playback after the streamer gave up (AAC announced as MP3) against
//   a bare element on the same stream;
// - a stalled first line hedged by a second against that second line alone
//   (bound: the hedge delay plus 1.2 times one line).
// And, in Node, the MP3 frame aligner over 50 MB against 5 MB.
// Medians over QIRVO_BENCH_RUNS rounds (default 10), with min and max.
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { stats } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import {
  makeRadioMedia,
  radioHook,
  startRadioStations,
  streamLine,
  worldStation,
} from "../tests/e2e/lib/radio-fixtures.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 10);
const HEDGE_MS = 3500;
const fmt = ({ min, median, max }, unit = "") =>
  `min ${min.toFixed(2)}${unit}  median ${median.toFixed(2)}${unit}  max ${max.toFixed(2)}${unit}`;
const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");

// A bare element on the stream, started by play(), until its first "playing".
const bareRound = `
  const t0 = performance.now();
  const el = new Audio();
  const playing = new Promise((r) => el.addEventListener("playing", r, { once: true }));
  el.src = a[0];
  await el.play();
  await playing;
  const ms = performance.now() - t0;
  el.pause(); el.removeAttribute("src"); el.load();
  return ms;`;
// hls.js (injected as window.Hls) on the fixture's playlist, until "playing".
const hlsRound = `
  const t0 = performance.now();
  const el = new Audio();
  const hls = new window.Hls({ enableWorker: true, liveSyncDurationCount: 2 });
  const playing = new Promise((r) => el.addEventListener("playing", r, { once: true }));
  hls.on(window.Hls.Events.MANIFEST_PARSED, () => void el.play());
  hls.attachMedia(el);
  hls.loadSource(a[0]);
  await playing;
  const ms = performance.now() - t0;
  hls.destroy(); el.pause(); el.removeAttribute("src"); el.load();
  return ms;`;

async function main() {
  const { env } = await startRadioStations(makeRadioMedia({ seconds: 120 }));
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, { env: env(sandbox) });
  await waitFor(
    "the radio automation hook",
    async () => (await inPage(driver, `return !!window.__qirvoAutomation?.radio;`)).v,
    { timeoutMs: 30_000 },
  );
  const radio = radioHook(driver, pageValue);
  const hlsSource = readFileSync(new URL("../web/node_modules/hls.js/dist/hls.min.js", import.meta.url), "utf8");
  await pageValue(driver, `${hlsSource}\n;window.Hls = Hls; return true;`);
  console.log(`load average at start: ${load()}`);

  const radioRound = async (station, lines) => {
    const t0 = Date.now();
    const played = await pageValue(
      driver,
      `const t0 = performance.now(); const ok = await window.__qirvoAutomation.radio.play(a[0], a[1]);
       const ms = performance.now() - t0; window.__qirvoAutomation.radio.stop(); return ok ? ms : -1;`,
      station,
      lines,
    );
    if (played < 0)
      throw new Error(`no line played: ${JSON.stringify(await radio.events())} after ${Date.now() - t0} ms`);
    return played;
  };

  async function paired(what, ours, baseline, baselineLabel, bound) {
    await ours();
    await baseline(); // warm both
    const a = [];
    const b = [];
    for (let i = 0; i < RUNS; i++) {
      if (i % 2 === 0) {
        a.push(await ours());
        b.push(await baseline());
      } else {
        b.push(await baseline());
        a.push(await ours());
      }
    }
    const ratio = a.map((x, i) => x / b[i]);
    console.log(`${what} (${RUNS} paired rounds)`);
    console.log(`  radio player: ${fmt(stats(a), " ms")}`);
    console.log(`  baseline:     ${fmt(stats(b), " ms")}  (${baselineLabel})`);
    console.log(`  ratio:        ${fmt(stats(ratio))}  (bound ${bound})`);
  }

  const live = "https://radio.example/live/live.m3u8";
  await paired(
    "start to audible, HLS",
    () => radioRound(worldStation(), [streamLine(live)]),
    () => pageValue(driver, hlsRound, live),
    "hls.js on the fixture directly",
    "≤ 1.2×",
  );
  const stream = "https://radio.example/stream.mp3";
  await paired(
    "start to audible, MP3 streamer",
    () => radioRound(worldStation("MP3"), [streamLine(stream)]),
    () => pageValue(driver, bareRound, stream),
    "bare audio element on the same paced stream",
    "≤ 1.5×",
  );
  const aac = "https://radio.example/aac-as.mp3";
  await paired(
    "start to audible, plain playback after the streamer gave up",
    () => radioRound(worldStation("MP3"), [streamLine(aac)]),
    () => pageValue(driver, bareRound, aac),
    "bare audio element on the same stream",
    "≤ 1.1×",
  );

  const hedged = [];
  const single = [];
  for (let i = 0; i < RUNS; i++) {
    const pair = [
      async () =>
        hedged.push(
          await radioRound(worldStation("MP3"), [
            streamLine("https://stall.radio.example/stall.mp3"),
            streamLine(stream),
          ]),
        ),
      async () => single.push(await radioRound(worldStation("MP3"), [streamLine(stream)])),
    ];
    if (i % 2) pair.reverse();
    for (const step of pair) await step();
  }
  const over = hedged.map((h, i) => h / (HEDGE_MS + 1.2 * single[i]));
  console.log(`stalled first line, hedged (${RUNS} paired rounds)`);
  console.log(`  stalled + second line: ${fmt(stats(hedged), " ms")}`);
  console.log(`  second line alone:     ${fmt(stats(single), " ms")}`);
  console.log(`  hedged / (hedge ${HEDGE_MS} ms + 1.2 × one line): ${fmt(stats(over))}  (bound ≤ 1)`);
  console.log(`load average after the rounds: ${load()}`);
}

// The aligner in Node: the module's types stripped by the TypeScript compiler.
async function alignerScaling() {
  const ts = (await import(new URL("../web/node_modules/typescript/lib/typescript.js", import.meta.url).href)).default;
  const source = readFileSync(new URL("../web/src/features/radio/player/mp3-frames.ts", import.meta.url), "utf8");
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  const { Mp3FrameAligner } = await import(
    `data:text/javascript;base64,${Buffer.from(js.outputText).toString("base64")}`
  );
  const media = makeRadioMedia({ seconds: 4 });
  const frames = media.mp3;
  // Chunks cut from a looped stream as a network read hands them over: fresh
  // 16 KiB pieces, so both sizes read from memory alike.
  const time = (bytes) => {
    const aligner = new Mp3FrameAligner();
    const chunk = 16_384;
    let source = 0;
    const t0 = performance.now();
    for (let done = 0; done < bytes; done += chunk) {
      const piece = new Uint8Array(chunk);
      for (let filled = 0; filled < chunk;) {
        const part = frames.subarray(source, source + chunk - filled);
        piece.set(part, filled);
        filled += part.length;
        source = (source + part.length) % frames.length;
      }
      aligner.push(piece);
    }
    return performance.now() - t0;
  };
  const small = 5 * 1024 * 1024;
  const large = 50 * 1024 * 1024;
  time(small);
  const a = [];
  const b = [];
  for (let i = 0; i < Math.max(15, RUNS); i++) {
    a.push(time(large));
    b.push(time(small));
  }
  console.log(`MP3 frame aligner, 16 KiB chunks (${a.length} paired rounds)`);
  console.log(`  50 MB: ${fmt(stats(a), " ms")}`);
  console.log(`  5 MB:  ${fmt(stats(b), " ms")}`);
  console.log(`  ratio: ${fmt(stats(a.map((x, i) => x / b[i])))}  (bound ≤ 11)`);
}

Promise.resolve()
  .then(alignerScaling)
  .then(main)
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => runCleanups());
