// The radio page opened and left again and again in the real program (the
// page with its scene and the simulated world directory, then the favourites
// sheet, one visit every ~1.3 s): the web process's anonymous memory
// before the visits, along them, and once the visits stop and it has
// settled. Several runs, each in a new program; min/median/max of the
// settled level over the baseline.
//   bench/radio-page-soak.sh                 (build first: scripts/build.sh)
//   QIRVO_BENCH_VISITS=100 QIRVO_BENCH_RUNS=3 (defaults)
import { readFileSync } from "node:fs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { servicesEnv } from "../tests/e2e/lib/services.mjs";
import { rawStation, startRadioDirectoryFixture } from "../tests/e2e/lib/radio-directory-fixture.mjs";
import { stats, webProcesses } from "./bench-lib.mjs";

const VISITS = Number(process.env.QIRVO_BENCH_VISITS ?? 100);
const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 3);
const VISIT_MS = 1300;
// After the visits: the level once it moves less than 1% over 10 s, at most 90 s on.
const SETTLE_STEP_MS = 15_000;
const SETTLE_MAX_MS = 90_000;

// Its anonymous resident memory: the page's heaps, the engine's and the
// compiled code. Library pages are left out: they count as a process's own
// (unique) or as its share (proportional) depending on which other processes
// on the machine map the same libraries, which moved a run by up to 48 MiB.
function anonMiB(pid) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^RssAnon:\s+(\d+)/m.exec(text)?.[1] ?? 0) / 1024;
}

const stations = Array.from({ length: 120 }, (_, n) =>
  rawStation(n + 1, {
    geo_lat: ((n * 37) % 160) - 80,
    geo_long: ((n * 71) % 340) - 170,
    clickcount: (n * 7919) % 5000,
  }),
);
const round1 = (n) => Math.round(n * 10) / 10;

async function run() {
  const fixture = await startRadioDirectoryFixture({ stations });
  const sandbox = makeSandbox();
  const env = servicesEnv(sandbox, { hosts: fixture.hostMap, ca: fixture.tls.caFile, values: fixture.values });
  const { driver, programPid } = await startDriven(sandbox, { env });
  const page = (body, ...a) => pageValue(driver, body, ...a);
  await waitFor("the shell", () => page(`return !!document.querySelector(".l-app-shell");`), { timeoutMs: 60_000 });
  const sheet = async () => {
    await page(`location.hash = "#/local-sheet/favorite"; return true;`);
    await waitFor("the sheet", () =>
      page(`return !document.querySelector(".radio-page") && !!document.querySelector(".l-app-shell");`),
    );
  };
  const radio = async () => {
    await page(`location.hash = "#/radio"; return true;`);
    await waitFor(
      "the radio page with its stations",
      () =>
        page(`return !!document.querySelector("canvas.radio-scene__canvas")
          && !!document.querySelector(".radio-station__title")?.textContent.startsWith("Fixture Radio");`),
      { timeoutMs: 30_000 },
    );
  };
  // One visit first, so that the page's code and the directory's cache are
  // loaded before the baseline: the figure is what further visits add.
  await radio();
  await sheet();
  const [webPid] = webProcesses(programPid);
  await sleep(5000);
  const baseline = anonMiB(webPid);
  const along = [];
  for (let visit = 1; visit <= VISITS; visit++) {
    const started = Date.now();
    await radio();
    await sleep(Math.max(0, VISIT_MS / 2 - (Date.now() - started)));
    await sheet();
    await sleep(Math.max(0, VISIT_MS - (Date.now() - started)));
    if (visit % 10 === 0) along.push(round1(anonMiB(webPid)));
  }
  let settled = anonMiB(webPid);
  const settling = [];
  for (let waited = 0; waited < SETTLE_MAX_MS; waited += SETTLE_STEP_MS) {
    await sleep(SETTLE_STEP_MS);
    const now = anonMiB(webPid);
    const moved = Math.abs(now - settled) / settled;
    settled = now;
    settling.push(round1(now));
    if (moved < 0.01) break;
  }
  await runCleanups();
  return {
    baselineMiB: round1(baseline),
    every10: along,
    settling,
    settledMiB: round1(settled),
    ratio: settled / baseline,
  };
}

try {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await run();
    console.error(JSON.stringify(r));
    runs.push(r);
  }
  const s = stats(runs.map((r) => r.ratio));
  console.log(
    JSON.stringify(
      {
        visits: VISITS,
        runs: runs.map((r) => ({ ...r, ratio: +r.ratio.toFixed(3) })),
        settledOverBaseline: Object.fromEntries(Object.entries(s).map(([k, v]) => [k, +v.toFixed(3)])),
        aim: "<= 1.1",
      },
      null,
      2,
    ),
  );
} finally {
  await runCleanups();
}
