// Start-up of the real program against a bare one-window WebKitGTK program
// (bench/minimal_webview), in interleaved rounds, each start on a fresh
// profile:
// - exec → main shell painted (the first frame after the sidebar, top bar and
//   player bar exist) with an empty profile, over the bare program's exec →
//   first paint of the same round;
// - the same with a 100,000-song sheet in the profile, over the empty
//   profile's start of the same round; then the first rows of that sheet
//   painted after it is opened from the sidebar, once the sheet list is in;
// - PSS summed over the process tree once the three windows exist, the main
//   page has loaded (the hidden ones load when first shown) and the tree has
//   idled for a second, over the bare program's tree; and the same with each
//   page split only among the tree's own processes (the trees alone, which
//   other programs on a shared machine do not move);
// - exec → first script of the main page (for comparison with older runs),
//   and first script → shell painted: the page's own part, apart from the
//   web process's start, which varies most on a busy machine.
// Then a few more starts recorded off the screen at 50 frames/s: the share
// of the main window's frames that are near-white before its shell painted.
// Run: bench/startup.sh (build first). QIRVO_BENCH_RUNS sets the rounds (7).
import { spawn } from "node:child_process";
import { closeSync, mkdirSync, openSync, readFileSync, readSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { descendants, stats } from "./bench-lib.mjs";
import { onCleanup, runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";
import { writeSheetDocument } from "../tests/e2e/lib/sheet-document.mjs";
import { screenSize, startScreenCapture } from "../tests/e2e/lib/x11.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 7);
const MINIMAL = process.env.QIRVO_MINIMAL ?? resolve(here, "../build/bench/minimal_webview");
const BIG_SONGS = 100_000;

const pssMiB = (pid) =>
  descendants(pid).reduce((sum, p) => {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      return sum + (m ? Number(m[1]) : 0);
    } catch {
      return sum;
    }
  }, 0) / 1024;

/**
 * The tree's PSS as it would read with no other process on the machine: each
 * resident page counted once, split only among the tree's own processes that
 * map it. Plain PSS also splits a library's pages with every other program
 * mapping them (other WebKit programs on a shared machine), so it moves with
 * what else runs. Reads the page frame numbers from /proc/<pid>/pagemap,
 * which the kernel gives only to a privileged reader: null without them.
 */
function treeAloneMiB(pid) {
  const PAGE = 4096;
  const mappers = new Map(); // page frame → mappings of it within the tree
  const framesOf = [];
  let privateKiB = 0;
  for (const p of descendants(pid)) {
    let smaps;
    try {
      smaps = readFileSync(`/proc/${p}/smaps`, "utf8");
    } catch {
      continue;
    }
    const frames = [];
    framesOf.push(frames);
    const fd = openSync(`/proc/${p}/pagemap`, "r");
    try {
      for (const block of smaps.split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/)) {
        const range = block.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        const kib = (key) => Number(block.match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
        if (!range || kib("Rss") === 0) continue;
        if (kib("Shared_Clean") + kib("Shared_Dirty") === 0) {
          privateKiB += kib("Rss");
          continue;
        }
        const first = parseInt(range[1], 16) / PAGE;
        const pages = (parseInt(range[2], 16) - parseInt(range[1], 16)) / PAGE;
        const entries = Buffer.alloc(pages * 8);
        readSync(fd, entries, 0, entries.length, first * 8);
        for (let i = 0; i < pages; i++) {
          const entry = entries.readBigUInt64LE(i * 8);
          if (!(entry >> 63n)) continue; // not resident
          const frame = entry & ((1n << 55n) - 1n);
          if (frame === 0n) return null; // frame numbers hidden: not privileged
          mappers.set(frame, (mappers.get(frame) ?? 0) + 1);
          frames.push(frame);
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  let sharedKiB = 0;
  for (const frames of framesOf) for (const frame of frames) sharedKiB += PAGE / 1024 / mappers.get(frame);
  return (privateKiB + sharedKiB) / 1024;
}

async function minimalStart() {
  const sandbox = makeSandbox();
  const startedAt = performance.timeOrigin + performance.now();
  const child = spawn(MINIMAL, [], { env: sandbox.env, stdio: ["ignore", "pipe", "ignore"] });
  onCleanup(() => child.kill("SIGKILL"));
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const painted = await waitFor("the bare program's first paint", () => Number(out.match(/painted ([\d.]+)/)?.[1]), {
    timeoutMs: 30_000,
  });
  await sleep(1000);
  const pss = pssMiB(child.pid);
  const alone = treeAloneMiB(child.pid);
  await runCleanups();
  return { paintMs: painted - startedAt, pssMiB: pss, aloneMiB: alone };
}

const SHELL_PAINTED = `
  const nav = performance.getEntriesByType("navigation")[0];
  if (!nav || !(nav.domInteractive > 0)) return null;
  const ready = () => document.querySelector(".l-sidebar") && document.querySelector(".l-topbar") && document.querySelector(".l-player-bar");
  if (!window.__shellPaintedAt) {
    window.__shellPaintedAt = new Promise((resolve) => {
      const done = () => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
      if (ready()) return done();
      const obs = new MutationObserver(() => { if (ready()) { obs.disconnect(); done(); } });
      obs.observe(document.documentElement, { childList: true, subtree: true });
    });
  }
  return { painted: await window.__shellPaintedAt, firstScript: performance.timeOrigin + nav.domInteractive };`;

// Opens the big sheet from the sidebar once it is listed; answers the time
// until its first rows were painted.
const OPEN_BIG_SHEET = `
  const [title] = a;
  const item = [...document.querySelectorAll(".l-sidebar__item")].find((e) => e.textContent.includes(title));
  if (!item) return null;
  const t0 = performance.now();
  item.click();
  // The frame whose update finds the rows paints them; a task queued from
  // its animation callback runs once that frame is done.
  await new Promise((resolve) => {
    const check = () => document.querySelector(".song-table__row") ? setTimeout(resolve, 0) : requestAnimationFrame(check);
    requestAnimationFrame(check);
  });
  return performance.now() - t0;`;

async function programStart({ bigSheet = false, memory = false } = {}) {
  const sandbox = makeSandbox();
  if (bigSheet) writeSheetDocument(sandbox, BIG_SONGS);
  const { driver, programPid, program } = await startDriven(sandbox);
  await driver.manage().setTimeouts({ script: 120_000 });
  const painted = await waitFor(
    "the shell painted",
    async () => {
      const r = await inPage(driver, SHELL_PAINTED);
      return r.ok && r.v;
    },
    { timeoutMs: 60_000 },
  );
  const out = { shellMs: painted.painted - program.startedAt, firstScriptMs: painted.firstScript - program.startedAt };
  if (bigSheet) {
    out.firstRowsMs = await waitFor(
      "the big sheet opened",
      async () => {
        const r = await inPage(driver, OPEN_BIG_SHEET, "大歌单");
        return r.ok && r.v;
      },
      { timeoutMs: 60_000 },
    );
  }
  if (memory) {
    // The three windows exist; the hidden ones load no page until shown.
    await waitFor("three windows", async () => (await driver.getAllWindowHandles()).length === 3, {
      timeoutMs: 30_000,
    });
    await waitFor(
      "the main page to mount",
      async () => {
        const r = await inPage(
          driver,
          `return document.readyState === "complete" && !!document.getElementById("root").firstElementChild;`,
        );
        return r.ok && r.v;
      },
      { timeoutMs: 30_000 },
    );
    await sleep(1000);
    out.pssMiB = pssMiB(programPid);
    out.aloneMiB = treeAloneMiB(programPid);
  }
  await runCleanups();
  return out;
}

// One start recorded off the screen: the main window's frames until its
// shell has painted, and how many of them are near-white (mean grey > 200).
async function recordedStart() {
  const screen = screenSize();
  const rect = {
    x: Math.floor((screen.width - 1020) / 2),
    y: Math.floor((screen.height - 690) / 2),
    width: 1020,
    height: 690,
  };
  const capture = startScreenCapture(rect);
  await waitFor("the recording", () => capture.frameCount() > 0);
  const desktop = capture.frames()[0];
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor(
    "the shell painted",
    async () => {
      const r = await inPage(driver, SHELL_PAINTED);
      return r.ok && r.v;
    },
    { timeoutMs: 60_000 },
  );
  const frames = await capture.stop();
  await runCleanups();
  const mean = (f) => {
    let sum = 0;
    for (let i = 0; i < f.length; i += 7) sum += f[i];
    return sum / Math.ceil(f.length / 7);
  };
  const base = mean(desktop);
  const shown = frames.filter((f) => Math.abs(mean(f) - base) > 1);
  return { frames: shown.length, nearWhite: shown.filter((f) => mean(f) > 200).length };
}

const fig = (values) => Object.fromEntries(Object.entries(stats(values)).map(([k, v]) => [k, Number(v.toFixed(2))]));
const show = (s) => `${s.min}/${s.median}/${s.max}`;

try {
  await minimalStart().catch((e) => console.error("warm-up failed:", e.message));
  await programStart({ bigSheet: true }).catch((e) => console.error("warm-up failed:", e.message));
  const rounds = [];
  for (let i = 0; i < RUNS; i++) {
    const minimal = await minimalStart();
    const empty = await programStart({ memory: true });
    const big = await programStart({ bigSheet: true });
    rounds.push({ minimal, empty, big });
    console.log(
      `round ${i + 1}: bare paint ${minimal.paintMs.toFixed(0)} ms (PSS ${minimal.pssMiB.toFixed(1)}, alone ${minimal.aloneMiB?.toFixed(1)} MiB); ` +
        `shell ${empty.shellMs.toFixed(0)} ms (first script ${empty.firstScriptMs.toFixed(0)} ms, PSS ${empty.pssMiB.toFixed(1)}, alone ${empty.aloneMiB?.toFixed(1)} MiB); ` +
        `with ${BIG_SONGS} songs ${big.shellMs.toFixed(0)} ms, first rows ${big.firstRowsMs.toFixed(0)} ms after opening`,
    );
  }
  const recordings = [];
  for (let i = 0; i < 3; i++) recordings.push(await recordedStart());
  const summary = {
    rounds: RUNS,
    barePaintMs: fig(rounds.map((r) => r.minimal.paintMs)),
    shellPaintedMs: fig(rounds.map((r) => r.empty.shellMs)),
    shellOverBarePaint: fig(rounds.map((r) => r.empty.shellMs / r.minimal.paintMs)),
    firstScriptMs: fig(rounds.map((r) => r.empty.firstScriptMs)),
    firstScriptToShellMs: fig(rounds.map((r) => r.empty.shellMs - r.empty.firstScriptMs)),
    bigSheetShellMs: fig(rounds.map((r) => r.big.shellMs)),
    bigSheetOverEmpty: fig(rounds.map((r) => r.big.shellMs / r.empty.shellMs)),
    bigSheetFirstRowsMs: fig(rounds.map((r) => r.big.firstRowsMs)),
    barePssMiB: fig(rounds.map((r) => r.minimal.pssMiB)),
    treePssMiB: fig(rounds.map((r) => r.empty.pssMiB)),
    pssOverBare: fig(rounds.map((r) => r.empty.pssMiB / r.minimal.pssMiB)),
    ...(rounds.every((r) => r.minimal.aloneMiB && r.empty.aloneMiB) && {
      bareAloneMiB: fig(rounds.map((r) => r.minimal.aloneMiB)),
      treeAloneMiB: fig(rounds.map((r) => r.empty.aloneMiB)),
      aloneOverBare: fig(rounds.map((r) => r.empty.aloneMiB / r.minimal.aloneMiB)),
    }),
    recordedStarts: recordings,
    nearWhiteShare:
      recordings.reduce((n, r) => n + r.nearWhite, 0) /
      Math.max(
        1,
        recordings.reduce((n, r) => n + r.frames, 0),
      ),
  };
  console.log(JSON.stringify(summary, null, 2));
  console.log(
    `min/median/max: shell/bare ${show(summary.shellOverBarePaint)}; 100k/empty ${show(summary.bigSheetOverEmpty)}; ` +
      `first rows ${show(summary.bigSheetFirstRowsMs)} ms; PSS/bare ${show(summary.pssOverBare)}` +
      (summary.aloneOverBare ? ` (the trees alone ${show(summary.aloneOverBare)})` : "") +
      `; near-white frames ${summary.nearWhiteShare}`,
  );
  mkdirSync(join(here, "results"), { recursive: true });
  writeFileSync(join(here, "results/startup.json"), JSON.stringify({ summary, rounds }, null, 2));
} finally {
  await runCleanups();
}
process.exit(0);
