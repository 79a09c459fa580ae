// Two builds of the program compared in the same run, in paired rounds (the
// two alternate, so drift in the machine's load falls on both alike):
// - exec → main shell painted (the first frame after the sidebar, top bar and
//   player bar exist), fresh profile each start;
// - small-call p50 in that start's main page: a trivial command answered on
//   the UI thread (global_context_get), 30 batches of 100 sequential calls
//   (the page's clock ticks in whole milliseconds: 0.01 ms per call), and
//   1,000 concurrent.
// Prints each side's min/median/max, the ratio of the medians (B / A) and
// min/median/max of the rounds' own ratios.
// Run: bench/paired-start-ipc.sh <program A> <program B>   (build both first)
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { SHELL_PAINTED, stats } from "./bench-lib.mjs";

const self = fileURLToPath(import.meta.url);

async function once() {
  const { runCleanups, waitFor } = await import("../tests/e2e/lib/harness.mjs");
  const { inPage, makeSandbox, pageValue, startDriven } = await import("../tests/e2e/lib/program.mjs");
  try {
    const sandbox = makeSandbox();
    const { driver, program } = await startDriven(sandbox);
    const painted = await waitFor(
      "the shell painted",
      async () => {
        const r = await inPage(driver, `${SHELL_PAINTED} return await window.__shellPaintedAt;`);
        return r.ok && r.v;
      },
      { timeoutMs: 30_000 },
    );
    const calls = await pageValue(
      driver,
      `const ipc = window.__QIRVO_IPC__;
       const p50 = (xs) => [...xs].sort((p, q) => p - q)[Math.floor(xs.length / 2)];
       const once = () => ipc.invoke("global_context_get", {});
       for (let i = 0; i < 100; i++) await once();
       const seq = [];
       for (let i = 0; i < 30; i++) { const t = performance.now(); for (let j = 0; j < 100; j++) await once(); seq.push((performance.now() - t) / 100); }
       const conc = [];
       await Promise.all(Array.from({ length: 1000 }, () => { const t = performance.now(); return once().then(() => conc.push(performance.now() - t)); }));
       return { sequential: p50(seq), concurrent: p50(conc) };`,
    );
    process.stdout.write(JSON.stringify({ shellMs: painted - program.startedAt, ...calls }) + "\n");
  } finally {
    await runCleanups();
  }
}

function compare([a, b]) {
  const rounds = Number(process.env.QIRVO_BENCH_RUNS ?? 7);
  const sides = { A: { program: a, runs: [] }, B: { program: b, runs: [] } };
  const measure = (side) => {
    const r = spawnSync(process.execPath, [self, "--once"], {
      env: { ...process.env, QIRVO_PLAYER: sides[side].program },
      encoding: "utf8",
      timeout: 120_000,
    });
    const line = r.stdout.trim().split("\n").at(-1);
    if (r.status !== 0 || !line?.startsWith("{")) throw new Error(`${side} failed: ${r.stderr}`);
    return JSON.parse(line);
  };
  // One start of each to warm the disk cache; not counted.
  measure("A");
  measure("B");
  for (let i = 0; i < rounds; i++) {
    // The side that goes first alternates too.
    for (const side of i % 2 ? ["B", "A"] : ["A", "B"]) sides[side].runs.push(measure(side));
    console.log(`round ${i + 1}: A ${JSON.stringify(sides.A.runs.at(-1))}  B ${JSON.stringify(sides.B.runs.at(-1))}`);
  }
  const round = (s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, Number(v.toFixed(3))]));
  const summary = { rounds, A: a, B: b };
  for (const key of ["shellMs", "sequential", "concurrent"]) {
    const sa = stats(sides.A.runs.map((r) => r[key]));
    const sb = stats(sides.B.runs.map((r) => r[key]));
    const paired = stats(sides.A.runs.map((r, i) => sides.B.runs[i][key] / r[key]));
    summary[key] = {
      A: round(sa),
      B: round(sb),
      ratioOfMedians: Number((sb.median / sa.median).toFixed(3)),
      roundRatios: round(paired),
    };
  }
  for (const [key, value] of Object.entries(summary)) console.log(`${key}: ${JSON.stringify(value)}`);
}

if (process.argv[2] === "--once") {
  await once();
  process.exit(0);
} else if (process.argv.length === 4) {
  compare(process.argv.slice(2));
} else {
  console.error("usage: paired_start_ipc_bench.mjs <program A> <program B>");
  process.exit(2);
}
