// Measures, per run, with a fresh profile each time:
// - exec → first script: from just before the program is started to the main
//   page's first script. The
//   entry page's only classic script is its boot guard, so the page's
//   domInteractive is the latest moment it can have run; that is what is
//   counted.
// - memory: RSS summed over the program and every process below it (WebKit's
//   web and network processes) once all three pages have mounted and the tree
//   has settled for a second. RSS counts a shared library once per process
//   that maps it, so the footprint (shared pages once) and PSS are printed
//   beside it.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { descendants, stats } from "./bench-lib.mjs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 7);

function kib(file, key) {
  try {
    const m = readFileSync(file, "utf8").match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Private pages of every process plus each shared mapping once (by its
// path): what the tree costs, however many other programs on the machine
// map the same libraries (unlike PSS, which divides by them).
function treeFootprintKiB(pids) {
  let privateKiB = 0;
  const shared = new Map();
  for (const pid of pids) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue;
    }
    let name = "";
    let sharedHere = 0;
    const flush = () => {
      if (sharedHere) shared.set(name, Math.max(shared.get(name) ?? 0, sharedHere));
      sharedHere = 0;
    };
    for (const line of text.split("\n")) {
      const header = line.match(/^[0-9a-f]+-[0-9a-f]+\s+\S+\s+\S+\s+\S+\s+(\d+)\s*(.*)$/);
      if (header) {
        flush();
        name = `${header[1]}:${header[2]}`;
        continue;
      }
      const m = line.match(/^(Private_Clean|Private_Dirty|Shared_Clean|Shared_Dirty):\s+(\d+) kB/);
      if (!m) continue;
      if (m[1].startsWith("Private")) privateKiB += Number(m[2]);
      else sharedHere += Number(m[2]);
    }
    flush();
  }
  let sharedKiB = 0;
  for (const v of shared.values()) sharedKiB += v;
  return privateKiB + sharedKiB;
}

function treeMemory(pid) {
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const p of descendants(pid)) {
    const processRss = kib(`/proc/${p}/status`, "VmRSS");
    rss += processRss;
    pss += kib(`/proc/${p}/smaps_rollup`, "Pss");
    try {
      names.push(`${readFileSync(`/proc/${p}/comm`, "utf8").trim()} ${(processRss / 1024).toFixed(0)} MiB`);
    } catch {}
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, footprintMiB: treeFootprintKiB(descendants(pid)) / 1024, processes: names };
}

const median = (values) => stats(values).median;

async function oneRun() {
  const sandbox = makeSandbox();
  const { driver, programPid, program } = await startDriven(sandbox);
  const execAt = program.startedAt;
  const firstScriptAt = await waitFor("the main page's navigation timing", async () => {
    const r = await inPage(
      driver,
      `const nav = performance.getEntriesByType("navigation")[0];
       return nav && nav.domInteractive > 0 ? performance.timeOrigin + nav.domInteractive : 0;`,
    );
    return r.ok && r.v;
  });
  await waitFor("three windows", async () => (await driver.getAllWindowHandles()).length === 3, { timeoutMs: 30_000 });
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    await waitFor("the page to mount", async () => {
      const r = await inPage(driver, `return document.readyState === "complete" && !!document.getElementById("root").firstElementChild;`);
      return r.ok && r.v;
    }, { timeoutMs: 30_000 });
  }
  await sleep(1000);
  const memory = treeMemory(programPid);
  await runCleanups();
  return { firstScriptMs: firstScriptAt - execAt, ...memory };
}

// One run to warm the disk cache; it is not counted.
await oneRun().catch((e) => console.error("warm-up failed:", e.message));
const runs = [];
for (let i = 0; i < RUNS; i++) {
  const r = await oneRun();
  runs.push(r);
  console.log(
    `run ${i + 1}: exec→first script ${r.firstScriptMs.toFixed(0)} ms, tree RSS ${r.rssMiB.toFixed(1)} MiB, footprint ${r.footprintMiB.toFixed(1)} MiB, PSS ${r.pssMiB.toFixed(1)} MiB (${r.processes.length} processes)`,
  );
}
const summary = {
  runs: RUNS,
  medianFirstScriptMs: Math.round(median(runs.map((r) => r.firstScriptMs))),
  medianTreeRssMiB: Number(median(runs.map((r) => r.rssMiB)).toFixed(1)),
  medianTreeFootprintMiB: Number(median(runs.map((r) => r.footprintMiB)).toFixed(1)),
  medianTreePssMiB: Number(median(runs.map((r) => r.pssMiB)).toFixed(1)),
  processes: runs[0]?.processes,
};
console.log(JSON.stringify(summary, null, 2));
const results = join(resolve(here), "results");
mkdirSync(results, { recursive: true });
writeFileSync(join(results, "startup.json"), JSON.stringify({ summary, runs }, null, 2));
