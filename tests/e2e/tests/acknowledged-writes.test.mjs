// What the program acknowledged is there after it ends, however it ends, with
// a library of 100,000 songs (a data file of about 60 MB):
// - a regular end (exit_app, a termination signal sent twice) first writes
//   what the stores still hold, whether the save is pending or the host is
//   writing the file, and the program ends with 0;
// - a restore answers success only once the restored library is on disk: a
//   kill right after the answer brings back the restored library, a kill
//   while it is written leaves the old or the new library whole.
// Every wait follows a state (an answer, a file, the process's end).
import assert from "node:assert/strict";
import { existsSync, readFileSync, watch, writeFileSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { BIG_SHEET_ID, sheetDocumentPath, song, writeSheetDocument } from "../lib/sheet-document.mjs";

const LIBRARY_SONGS = 100_000;
// The restore's page work (the import, then the new library's text) takes
// 4 s on a quiet machine and was seen to take over 100 s on two cores held by
// CPU burners: the restored sheet is kept to what the proof needs, and the
// waits on it have a budget well above that.
const RESTORED_SONGS = 30_000;
const RESTORE_BUDGET_MS = 240_000;

/** The program on a sandbox that holds the large library, its sheet store loaded. */
async function startOnLibrary(sandbox) {
  const started = await startDriven(sandbox);
  const { driver } = started;
  await driver.manage().setTimeouts({ script: RESTORE_BUDGET_MS });
  await waitFor("the sheet store", () => pageValue(driver, `return !!window["@infra/music-sheet"];`), {
    timeoutMs: 60_000,
  });
  // Loaded: the large sheet is listed with all its songs.
  await waitFor(
    "the library loaded",
    async () =>
      (await pageValue(
        driver,
        `return (await window["@infra/music-sheet"].getAllSheets()).find((s) => s.id === a[0])?.worksNum ?? 0;`,
        BIG_SHEET_ID,
      )) === LIBRARY_SONGS,
    { timeoutMs: 60_000 },
  );
  return started;
}

/** Sheet id → number of songs, as the data file holds them (it must parse). */
function sheetsOnDisk(sandbox) {
  const doc = JSON.parse(readFileSync(sheetDocumentPath(sandbox), "utf8"));
  const counts = Object.fromEntries(doc.sheets.map((s) => [s.title, 0]));
  const titleOf = Object.fromEntries(doc.sheets.map((s) => [s.id, s.title]));
  for (const r of doc.relations) if (titleOf[r.sheetId] !== undefined) counts[titleOf[r.sheetId]] += 1;
  return counts;
}

/**
 * Watches the data file's folder for the host's temporary file of a write:
 * answers a function telling whether one has been made since. The folder's
 * events are kept for the watcher, so a write too quick for any look in
 * between is still told.
 */
function watchDataFileWrites(sandbox) {
  const folder = join(sheetDocumentPath(sandbox), "..");
  let seen = false;
  const watcher = watch(folder, (_kind, name) => {
    if (name && name.startsWith("music-sheet.json.") && name.endsWith(".qirvo-tmp")) seen = true;
  });
  onCleanup(() => watcher.close());
  return () => seen;
}

const ENDS = [
  {
    what: "exit_app with the save still pending",
    async end({ driver }) {
      // The driver's answer may be cut by the end itself.
      await pageValue(driver, `window.__QIRVO_IPC__.invoke("exit_app").catch(() => {}); return true;`).catch(() => {});
    },
  },
  {
    what: "a termination signal sent twice while the host writes the file",
    async end({ program }, sandbox, writing) {
      // The save has begun: the host has made its temporary file.
      await waitFor("the data file's write", writing, { timeoutMs: 60_000, intervalMs: 5 });
      program.child.kill("SIGTERM");
      program.child.kill("SIGTERM");
    },
  },
];

for (const { what, end } of ENDS) {
  test(
    `${what}: the sheets made just before are in the data file, which is whole`,
    async () => {
      const sandbox = makeSandbox();
      writeSheetDocument(sandbox, LIBRARY_SONGS);
      const started = await startOnLibrary(sandbox);
      const writing = watchDataFileWrites(sandbox);
      await pageValue(
        started.driver,
        `const s = window["@infra/music-sheet"];
         await s.createSheet({ title: "退出前一" });
         await s.createSheet({ title: "退出前二" });
         return true;`,
      );
      await end(started, sandbox, writing);
      assert.deepEqual(await started.program.exited, { code: 0, signal: null });
      const sheets = sheetsOnDisk(sandbox);
      assert.equal(sheets["退出前一"], 0);
      assert.equal(sheets["退出前二"], 0);
      assert.equal(
        Object.values(sheets).reduce((a, b) => a + b, 0),
        LIBRARY_SONGS,
        "every song is still there",
      );
      await started.stop();
    },
    { timeoutMs: 240_000 },
  );
}

/** A backup file of one sheet of RESTORED_SONGS songs none of the library holds. */
function writeBackup(sandbox) {
  const path = join(sandbox.dirs.root, "restore.json");
  const musicList = Array.from({ length: RESTORED_SONGS }, (_, i) => song(LIBRARY_SONGS + i));
  writeFileSync(
    path,
    JSON.stringify({
      version: 1,
      createdAt: 1_700_000_000_000,
      musicSheets: [{ id: "r", title: "恢复的", musicList }],
    }),
  );
  return path;
}

const OLD = { 默认收藏: 0, 大歌单: LIBRARY_SONGS };
const NEW = { 默认收藏: 0, 恢复的: RESTORED_SONGS };
/** The user sheets of the file (the fixed system sheets left out). */
function userSheets(sandbox) {
  const all = sheetsOnDisk(sandbox);
  return Object.fromEntries(Object.entries(all).filter(([title]) => title !== "播放队列" && title !== "已下载"));
}

const KILLS = [
  {
    what: "right after the success answer",
    async kill({ driver, program }) {
      const result = await pageValue(
        driver,
        `return await window["@infra/backup"].restoreFromFile(a[0], "overwrite");`,
        this.backup,
      );
      assert.equal(result.success, true, JSON.stringify(result));
      program.child.kill("SIGKILL");
    },
    expect: [NEW],
  },
  {
    what: "while the restored library is written",
    async kill({ driver, program }, sandbox) {
      const writing = watchDataFileWrites(sandbox);
      // The restore's answer is waited for beside the write: an answer before
      // any write is a failure of the restore, named as such. The kill cuts
      // the pending call.
      let answer = null;
      const restored = pageValue(
        driver,
        `return await window["@infra/backup"].restoreFromFile(a[0], "overwrite");`,
        this.backup,
      ).then(
        (result) => (answer = { result }),
        () => {},
      );
      const first = await waitFor("the data file's write", () => (writing() ? "write" : answer), {
        timeoutMs: RESTORE_BUDGET_MS,
        intervalMs: 5,
      });
      assert.equal(first, "write", `the restore answered ${JSON.stringify(first.result)} before a write was seen`);
      program.child.kill("SIGKILL");
      await restored;
    },
    expect: [OLD, NEW],
  },
];

for (const moment of KILLS) {
  test(
    `a restore killed ${moment.what} leaves one whole library${moment.expect.length === 1 ? ", the restored one" : ""}`,
    async () => {
      const sandbox = makeSandbox();
      writeSheetDocument(sandbox, LIBRARY_SONGS);
      const started = await startOnLibrary(sandbox);
      assert.deepEqual(userSheets(sandbox), OLD);
      await moment.kill.call({ backup: writeBackup(sandbox) }, started, sandbox);
      await started.program.exited;
      await started.stop();
      const left = userSheets(sandbox);
      assert.ok(
        moment.expect.some((whole) => isDeepStrictEqual(whole, left)),
        `the file holds ${JSON.stringify(left)}`,
      );
      // The next start shows what the file holds.
      const again = await startDriven(sandbox);
      await again.driver.manage().setTimeouts({ script: 120_000 });
      await waitFor("the sheet store", () => pageValue(again.driver, `return !!window["@infra/music-sheet"];`), {
        timeoutMs: 60_000,
      });
      const shown = await pageValue(
        again.driver,
        `return Object.fromEntries((await window["@infra/music-sheet"].getAllSheets()).map((s) => [s.title, s.worksNum]));`,
      );
      assert.deepEqual(shown, left);
      await again.stop();
      assert.ok(existsSync(sheetDocumentPath(sandbox)));
    },
    { timeoutMs: 2 * RESTORE_BUDGET_MS },
  );
}
