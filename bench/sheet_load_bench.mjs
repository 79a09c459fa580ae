// A 100,000-song music sheet after a restart, in the real program (under
// Xvfb, driven by WebKitWebDriver): one start fills a sheet with 100,000
// songs through the library's own service and waits until music-sheet.json
// is saved; then, several times, the program is started again on the same
// profile and the page opens the sheet (the store's first load: the data
// file read through the host, parsed, the sheet's songs listed). The
// baseline, in paired rounds, is the same with a one-song sheet on a second
// profile. Reported: from the program's start until the songs are in the
// page, the page's getSheetDetail call, the load's steps timed again, and
// the page's longest event-loop stall while the 100,000-song document is
// saved.
// Run: xvfb-run -a dbus-run-session -- node bench/sheet_load_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (5).
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { SONGS_IN_PAGE } from "./bench-lib.mjs";
import { spread } from "./loop_probe.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 5);

async function started(sandbox) {
  const session = await startDriven(sandbox);
  await session.driver.manage().setTimeouts({ script: 300_000 });
  await waitFor(
    "the library service",
    async () => (await inPage(session.driver, `return !!window["@infra/music-sheet"];`)).v,
    { timeoutMs: 60_000 },
  );
  return session;
}

const run = pageValue;

// Fills a new sheet with `count` songs; answers its id and the page's longest
// event-loop stall while the store saves the document.
async function fill(sandbox, count) {
  const { driver, stop } = await started(sandbox);
  const r = await run(
    driver,
    `const [count] = a; const sheets = window["@infra/music-sheet"];
     const sheet = await sheets.createSheet({ title: "大歌单" });
     const songs = ${SONGS_IN_PAGE};
     let last = performance.now(), stall = 0, running = true;
     const ch = new MessageChannel();
     ch.port1.onmessage = () => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; if (running) ch.port2.postMessage(0); };
     await sheets.addMusic(sheet.id, songs);
     last = performance.now(); ch.port2.postMessage(0);
     await new Promise((r) => setTimeout(r, 3000)); // the save runs 400 ms after the change
     running = false;
     return { id: sheet.id, stall };`,
    count,
  );
  const file = sheetFile(sandbox);
  let size = -1;
  await waitFor(
    "music-sheet.json saved",
    async () => {
      if (!existsSync(file)) return false;
      const now = statSync(file).size;
      const settled = now === size && now > 0;
      size = now;
      await sleep(300);
      return settled;
    },
    { timeoutMs: 120_000 },
  );
  await stop();
  return { ...r, bytes: size };
}

// Starts the program on the profile and opens the sheet. Answers the time
// from the program's start (the moment it is spawned) until the sheet's songs
// are in the page, the page's own time for getSheetDetail, and, with
// `steps`, the load's steps timed again one by one in the same page: the
// data file read through the host as text, JSON.parse, and the sheet's
// detail from the loaded store.
async function openAfterRestart(sandbox, id, steps) {
  const spawnedAt = Date.now();
  const { driver, stop } = await started(sandbox);
  const r = await run(
    driver,
    `const [id, file, steps] = a; const t = performance.now();
     const sheets = window["@infra/music-sheet"];
     const detail = await sheets.getSheetDetail(id);
     const out = { ms: performance.now() - t, at: performance.timeOrigin + performance.now(), songs: detail ? detail.musicList.length : 0 };
     if (steps) {
       let s = performance.now();
       const text = await window.__QIRVO_IPC__.invoke("fs_read_file", { path: file, encoding: "utf-8" });
       out.read = performance.now() - s; s = performance.now();
       JSON.parse(text);
       out.parse = performance.now() - s; s = performance.now();
       await sheets.getSheetDetail(id);
       out.detail = performance.now() - s;
     }
     return out;`,
    id,
    sheetFile(sandbox),
    steps,
  );
  await stop();
  return { ...r, fromStart: r.at - spawnedAt };
}

function sheetFile(sandbox) {
  return join(sandbox.dirs.config, "QirvoPlayer", "qirvo-player-data", "music-sheet.json");
}

try {
  const big = makeSandbox();
  const small = makeSandbox();
  const filled = await fill(big, 100000);
  const base = await fill(small, 1);
  const loads = [];
  const baseLoads = [];
  const steps = { read: [], parse: [], detail: [] };
  for (let round = 0; round < RUNS; round++) {
    const r = await openAfterRestart(big, filled.id, true);
    if (r.songs !== 100000) throw new Error("the sheet has " + r.songs + " songs");
    loads.push(r);
    for (const k of Object.keys(steps)) steps[k].push(r[k]);
    baseLoads.push(await openAfterRestart(small, base.id, false));
  }
  const show = (xs) => Object.values(spread(xs)).join("/");
  const added = loads.map((r, i) => r.fromStart - baseLoads[i].fromStart);
  console.log(
    `100,000-song sheet (music-sheet.json ${(filled.bytes / 1048576).toFixed(1)} MB) after a restart, ${RUNS} paired rounds, min/median/max:`,
  );
  console.log(
    `  from the program's start until its songs are in the page: ${show(loads.map((r) => r.fromStart))} ms; ` +
      `one-song sheet ${show(baseLoads.map((r) => r.fromStart))} ms; added per pair ${show(added)} ms`,
  );
  console.log(
    `  getSheetDetail from the moment the service is there: ${show(loads.map((r) => r.ms))} ms; one-song sheet ${show(baseLoads.map((r) => r.ms))} ms`,
  );
  console.log(
    `  the steps timed again in the same page: read as text ${show(steps.read)} ms, JSON.parse ${show(steps.parse)} ms, getSheetDetail (loaded store) ${show(steps.detail)} ms`,
  );
  console.log(
    `page's longest event-loop stall while the 100,000-song document was saved: ${filled.stall.toFixed(1)} ms`,
  );
} finally {
  await runCleanups();
}
process.exit(0);
