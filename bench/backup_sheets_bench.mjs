// A backup of 20,000 empty sheets in the real program (under Xvfb, driven by
// WebKitWebDriver), against a document of the same size that holds one sheet
// of songs, in paired rounds (the order alternates):
//   restoreFromFile in "append" mode    ↔ the same of the one-sheet document
//   the sync that follows, once the     ↔ the same after the one-sheet append
//     page is quiet again (no base, the
//     document on the server: a merge
//     that pushes), against `rclone
//     serve webdav` on loopback
//   the page's longest hold in each:    ↔ the same
//     the longest gap of a 10 ms page
//     timer, from the call until 2 s
//     after it answered (the sheet list
//     and the save that follow count)
// Each restore runs in a program of its own (a fresh library and web process).
// Run: xvfb-run -a dbus-run-session -- node bench/backup_sheets_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (3).
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { DAV_PASSWORD, DAV_USER, DOCUMENT, startWebDav } from "../tests/e2e/lib/webdav.mjs";
import { spread } from "./loop_probe.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 3);
const SHEETS = 20_000;
const SETTLE_MS = 2_000;

/** 20,000 empty sheets with ids and titles like a real library's. */
function manySheets() {
  const id = (i) => `${i.toString(36).padStart(6, "0")}Qv7kLm2xZpR4t`.slice(0, 21);
  const musicSheets = Array.from({ length: SHEETS }, (_, i) => ({ id: id(i), title: `歌单 ${i}`, musicList: [] }));
  return JSON.stringify({ version: 1, createdAt: 1, musicSheets });
}

/** One sheet of songs, as many as make a document of `bytes`. */
function oneSheetOf(bytes) {
  const songs = [];
  const text = () =>
    JSON.stringify({ version: 1, createdAt: 1, musicSheets: [{ id: "one", title: "大歌单", musicList: songs }] });
  const songOf = (i) => ({
    platform: i % 3 === 0 ? "本地" : "kw",
    id: String(100000 + i),
    title: "夜曲 Nocturne " + i,
    artist: "周杰伦 / Artist " + (i % 500),
    album: "十一月的萧邦 Album " + (i % 2000),
    duration: 180 + (i % 240),
  });
  const each = JSON.stringify(songOf(5000)).length + 1;
  while (Buffer.byteLength(text()) + each * 50 < bytes) for (let k = 0; k < 50; k++) songs.push(songOf(songs.length));
  while (Buffer.byteLength(text()) < bytes) songs.push(songOf(songs.length));
  return text();
}

// The work timed, with the longest gap of a 10 ms timer from its start until
// SETTLE_MS after it answered.
const PROBE = `window.__probe = async (work) => {
  let last = performance.now(), gap = 0;
  const timer = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
  const t = performance.now();
  const value = await work();
  const ms = performance.now() - t;
  await new Promise((r) => setTimeout(r, ${SETTLE_MS}));
  clearInterval(timer);
  return { value, ms, gap };
}; return true;`;

/** One restore and the sync after it, in a program of its own. */
async function measure(file, collection) {
  const sandbox = makeSandbox();
  const { driver, stop } = await startDriven(sandbox, { env: { ...sandbox.env, QIRVO_SECRET_KEY_STORE: "file" } });
  try {
    await driver.manage().setTimeouts({ script: 900_000 });
    await waitFor("the backup service", async () => (await inPage(driver, `return !!window["@infra/backup"];`)).v, {
      timeoutMs: 60_000,
    });
    const run = (body, ...args) => pageValue(driver, body, ...args);
    await run(PROBE);
    await run(
      `await window["@infra/app-config"].setConfig({"backup.webdav.url": a[0], "backup.webdav.username": a[1], "backup.webdav.password": a[2]});
       await new Promise((r) => setTimeout(r, 100)); return true;`,
      collection,
      DAV_USER,
      DAV_PASSWORD,
    );
    const restore = await run(
      `return await window.__probe(() => window["@infra/backup"].restoreFromFile(a[0], "append"));`,
      file,
    );
    if (!restore.value.success) throw new Error("restoreFromFile: " + restore.value.error);
    // The sync starts on a quiet page: what the restore left to do (the
    // sheet list drawn anew) is the restore's, not the sync's.
    await run(`let last = performance.now(), quiet = 0;
      await new Promise((done) => { const timer = setInterval(() => { const now = performance.now();
        quiet = now - last > 50 ? 0 : quiet + (now - last); last = now;
        if (quiet >= 1000) { clearInterval(timer); done(); } }, 10); });
      return true;`);
    const sync = await run(`return await window.__probe(() => window["@infra/backup"].syncWebDAV());`);
    if (!sync.value.success) throw new Error("syncWebDAV: " + sync.value.error);
    return { restore, sync };
  } finally {
    await stop();
  }
}

try {
  const rclone = startWebDav("rclone");
  const work = makeSandbox().dirs.root;
  const many = manySheets();
  const one = oneSheetOf(Buffer.byteLength(many));
  const files = { many: join(work, "many.json"), one: join(work, "one.json") };
  writeFileSync(files.many, many);
  writeFileSync(files.one, one);
  const texts = { many, one };
  const curl = (...args) => spawnSync("curl", ["-s", "-u", `${DAV_USER}:${DAV_PASSWORD}`, ...args, "-o", "/dev/null"]);

  const loadBefore = loadavg();
  const f = {
    many: { restore: [], restoreGap: [], sync: [], syncGap: [] },
    one: { restore: [], restoreGap: [], sync: [], syncGap: [] },
  };
  const directions = new Set();
  for (let round = 0; round < RUNS; round++) {
    for (const kind of round % 2 === 0 ? ["many", "one"] : ["one", "many"]) {
      // A collection of its own holding the same document: the sync merges.
      const collection = `${rclone.url}${kind}${round}/`;
      curl("-X", "MKCOL", collection);
      curl("-X", "MKCOL", `${collection}QirvoPlayer`);
      spawnSync("curl", [
        "-sf",
        "-u",
        `${DAV_USER}:${DAV_PASSWORD}`,
        "-T",
        files[kind],
        `${collection}${DOCUMENT}`,
        "-o",
        "/dev/null",
      ]);
      const { restore, sync } = await measure(files[kind], collection);
      f[kind].restore.push(restore.ms);
      f[kind].restoreGap.push(restore.gap);
      f[kind].sync.push(sync.ms);
      f[kind].syncGap.push(sync.gap);
      directions.add(`${kind}: ${sync.value.direction}`);
    }
  }

  const show = (xs) => Object.values(spread(xs)).join("/");
  const ratio = (xs, ys) => (spread(xs).median / spread(ys).median).toFixed(2);
  const mb = (text) => (Buffer.byteLength(text) / 1048576).toFixed(2);
  const songs = JSON.parse(one).musicSheets[0].musicList.length;
  console.log(
    `${SHEETS} empty sheets (${mb(texts.many)} MB) vs one sheet of ${songs} songs (${mb(texts.one)} MB), ${RUNS} paired rounds, min/median/max ms:`,
  );
  console.log(
    `  restoreFromFile, append        ${show(f.many.restore)}; one sheet ${show(f.one.restore)} (×${ratio(f.many.restore, f.one.restore)}; aim ≤ 2)`,
  );
  console.log(
    `  the sync after it              ${show(f.many.sync)}; one sheet ${show(f.one.sync)} (×${ratio(f.many.sync, f.one.sync)}) [${[...directions].join(", ")}]`,
  );
  console.log(
    `  longest page hold, restore     ${show(f.many.restoreGap)}; one sheet ${show(f.one.restoreGap)} (aim ≤ 200)`,
  );
  console.log(`  longest page hold, sync        ${show(f.many.syncGap)}; one sheet ${show(f.one.syncGap)} (aim ≤ 200)`);
  console.log(`(the hold: the longest gap of a 10 ms page timer, until ${SETTLE_MS} ms after the call answered)`);
  // Holds grow with the machine's load: other work takes the page's core.
  const load = (l) => l.map((x) => x.toFixed(2)).join(", ");
  console.log(`load average before ${load(loadBefore)}, after ${load(loadavg())}`);
} finally {
  await runCleanups();
}
process.exit(0);
