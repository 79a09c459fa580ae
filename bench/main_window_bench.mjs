// The main window in the real program, several fresh starts:
// - exec → main shell painted (the first frame after the sidebar, top bar and
//   player bar exist), beside exec → first script of the same start as the
//   baseline;
// - PSS summed over the process tree with the shell shown;
// - the song table with 100,000 generated rows in the main window's web view:
//   first render, longest main-thread gap while scrolling, Ctrl+A and a
//   Shift-range click, each beside the same table with 1,000 rows.
// Run: bench/main-window.sh (build first).
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { readFileSync, mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { pathToFileURL } from "node:url";
import { SHELL_PAINTED, descendants, stats } from "./bench-lib.mjs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 5);

// The song-table page, bundled as one classic script as the layout tests do.
const webDir = join(here, "../web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const out = mkdtempSync(join(tmpdir(), "qirvo-kit-bench-"));
await build({
  configFile: false,
  logLevel: "error",
  root: webDir,
  mode: "production",
  oxc: { jsx: { runtime: "automatic", development: false } },
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  resolve: { alias: { "@": join(webDir, "src") } },
  build: {
    outDir: out,
    emptyOutDir: true,
    lib: {
      entry: join(webDir, "src/shared/ui/testing/kit-harness.tsx"),
      formats: ["iife"],
      name: "qirvoHarness",
      fileName: () => "harness.js",
    },
  },
});
const harness = readFileSync(join(out, "harness.js"), "utf8");

const pssMiB = (pid) =>
  descendants(pid).reduce((sum, p) => {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      return sum + (m ? Number(m[1]) : 0);
    } catch {
      return sum;
    }
  }, 0) / 1024;

// In the page: mount the table, then time scroll, Ctrl+A and Shift-range.
const TABLE_BODY = `
  const [script, rows] = a;
  if (!window.qirvoHarness) { const s = document.createElement("script"); s.textContent = script; document.head.appendChild(s); }
  const firstRender = await window.qirvoHarness.mount(rows);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await frame();
  const scroller = document.querySelector("[data-window] .l-app-shell__content:last-of-type") || [...document.querySelectorAll(".l-app-shell__content")].at(-1);
  let last = performance.now(), longest = 0, running = true;
  const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  for (let i = 0; i < 60; i++) { scroller.scrollTop += 1500 + (i % 7) * 400; await frame(); }
  running = false;
  scroller.scrollTop = 0; await frame(); await frame();
  const table = [...document.querySelectorAll(".song-table")].at(-1);
  const timed = async (act) => { const t0 = performance.now(); act(); await Promise.resolve(); void document.body.offsetHeight; return performance.now() - t0; };
  const rowAt = (i) => table.querySelector('.song-table__row[data-index="' + i + '"]');
  rowAt(0).dispatchEvent(new MouseEvent("click", { bubbles: true }));
  await frame();
  const selectAll = await timed(() => table.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true })));
  await frame();
  rowAt(1).dispatchEvent(new MouseEvent("click", { bubbles: true }));
  await frame();
  const shiftRange = await timed(() => rowAt(12).dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
  const selected = window.__kit.selected;
  // Baseline: the least any select-all can cost, one set of the rows' keys.
  const t0 = performance.now();
  const keys = new Set();
  for (let i = 0; i < rows; i++) keys.add((i % 2 ? "QQ" : "酷狗") + "\u0000" + Math.floor(i / 2));
  const bareSet = performance.now() - t0;
  document.body.lastElementChild.remove();
  return { firstRender, longestScrollGap: longest, selectAll, shiftRange, selected, bareSet };
`;

async function oneRun() {
  const sandbox = makeSandbox();
  const { driver, programPid, program } = await startDriven(sandbox);
  const execAt = program.startedAt;
  const painted = await waitFor(
    "the shell painted",
    async () => {
      const r = await inPage(
        driver,
        `const nav = performance.getEntriesByType("navigation")[0];
       if (!nav || !(nav.domInteractive > 0)) return null;
       ${SHELL_PAINTED}
       return { painted: await window.__shellPaintedAt, firstScript: performance.timeOrigin + nav.domInteractive };`,
      );
      return r.ok && r.v;
    },
    { timeoutMs: 30_000 },
  );
  await sleep(1000);
  const pss = pssMiB(programPid);
  const small = await inPage(driver, TABLE_BODY, harness, 1000);
  const large = await inPage(driver, TABLE_BODY, harness, 100_000);
  if (!small.ok || !large.ok) throw new Error(small.e ?? large.e);
  await runCleanups();
  return {
    shellMs: painted.painted - execAt,
    firstScriptMs: painted.firstScript - execAt,
    pssMiB: pss,
    small: small.v,
    large: large.v,
  };
}

await oneRun().catch((e) => console.error("warm-up failed:", e.message));
const runs = [];
for (let i = 0; i < RUNS; i++) {
  const r = await oneRun();
  runs.push(r);
  console.log(
    `run ${i + 1}: shell ${r.shellMs.toFixed(0)} ms (first script ${r.firstScriptMs.toFixed(0)} ms), PSS ${r.pssMiB.toFixed(1)} MiB, 100k table ${JSON.stringify(r.large)}, 1k ${JSON.stringify(r.small)}`,
  );
}
const fig = (f) => {
  const s = stats(runs.map(f));
  return Object.fromEntries(Object.entries(s).map(([k, v]) => [k, Number(v.toFixed(1))]));
};
const summary = {
  runs: RUNS,
  shellPaintedMs: fig((r) => r.shellMs),
  firstScriptMs: fig((r) => r.firstScriptMs),
  shellOverFirstScript: fig((r) => r.shellMs / r.firstScriptMs),
  treePssMiB: fig((r) => r.pssMiB),
  table100k: {
    firstRenderMs: fig((r) => r.large.firstRender),
    longestScrollGapMs: fig((r) => r.large.longestScrollGap),
    selectAllMs: fig((r) => r.large.selectAll),
    shiftRangeMs: fig((r) => r.large.shiftRange),
  },
  ratioTo1k: {
    firstRender: fig((r) => r.large.firstRender / r.small.firstRender),
    longestScrollGap: fig((r) => r.large.longestScrollGap / r.small.longestScrollGap),
    selectAll: fig((r) => r.large.selectAll / Math.max(0.1, r.small.selectAll)),
    selectAllOverBareSet: fig((r) => r.large.selectAll / Math.max(0.1, r.large.bareSet)),
    shiftRange: fig((r) => r.large.shiftRange / Math.max(0.1, r.small.shiftRange)),
  },
};
console.log(JSON.stringify(summary, null, 2));
mkdirSync(join(here, "results"), { recursive: true });
writeFileSync(join(here, "results/main-window.json"), JSON.stringify({ summary, runs }, null, 2));
