// What the benchmarks of the library pages share, in the real program (under
// Xvfb, driven by WebKitWebDriver): a program started over a library of
// generated songs, sheets filled through the page's sheet service, in-page
// helpers that time an action to the frame that paints it, and the wait for
// the sheet document's save (no figure is taken while it runs).
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";

// A library document of `count` songs in 1 folder per 100 songs; the scan
// folder list stays empty so no rescan touches it.
function libraryDocument(count) {
  const items = Array.from({ length: count }, (_, i) => {
    const folder = `/srv/bench-music/Artist ${i % 700}/Album ${Math.floor(i / 100)}`;
    return {
      platform: "本地",
      id: (0x10000000 + i).toString(16).padStart(16, "0"),
      title: `Song ${String(i).padStart(6, "0")} 夜曲`,
      artist: `Artist ${i % 700}`,
      album: `Album ${Math.floor(i / 100)}`,
      duration: 120 + (i % 200),
      artwork: null,
      filePath: `${folder}/song-${i}.mp3`,
      folder,
      fileSize: 4_000_000,
      fileMtime: 1_700_000_000_000,
      scanFolderId: "bench",
      createdAt: 1_700_000_000_000,
    };
  });
  return { folders: [], items };
}

export async function start(libraryCount) {
  const sandbox = makeSandbox();
  const data = join(sandbox.dirs.config, "QirvoPlayer", "qirvo-player-data");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "local-music.json"), JSON.stringify(libraryDocument(libraryCount)));
  const session = { ...(await startDriven(sandbox)), sheetFile: join(data, "music-sheet.json") };
  await session.driver.manage().setTimeouts({ script: 300_000 });
  await waitFor(
    "the library services",
    async () =>
      (await inPage(session.driver, `return !!window["@infra/music-sheet"] && !!window["@infra/local-music"];`)).v,
    { timeoutMs: 60_000 },
  );
  return session;
}

export const run = pageValue;

// In-page helpers: frames, waiting for a condition frame by frame, timing an
// action up to the frame after the condition held.
export const helpers = `
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const until = async (test, limitMs = 30000) => {
    const t0 = performance.now();
    for (;;) { if (test()) return; if (performance.now() - t0 > limitMs) throw new Error("timed out waiting for " + test); await frame(); }
  };
  // The time to the animation frame whose rendering update paints what the
  // test looks for (the test holds in that frame's callback).
  const timed = async (act, test, limitMs) => {
    const t0 = performance.now();
    act();
    await until(test, limitMs);
    return performance.now() - t0;
  };
  const titles = (page) => [...document.querySelectorAll("[data-page=" + page + "] .song-table__row .song-table__cell--title")].map((e) => e.textContent);
  const go = async (hash, page) => { location.hash = hash; await until(() => document.querySelector("[data-page=" + page + "]")); await frame(); await frame(); };
  const typeInto = (input, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };`;

// Fills a new sheet with `count` songs; answers its id.
export async function fillSheet(driver, title, count) {
  return run(
    driver,
    `const [title, count] = a; const sheets = window["@infra/music-sheet"];
    const sheet = await sheets.createSheet({ title });
    const songs = Array.from({ length: count }, (_, i) => ({
      platform: "kw", id: String(100000 + i), title: "夜曲 Nocturne " + i, artist: "Artist " + (i % 500),
      album: "Album " + (i % 2000), duration: 180 + (i % 240), artwork: null }));
    await sheets.addMusic(sheet.id, songs);
    return sheet.id;`,
    title,
    count,
  );
}

// Waits until the sheet document was saved after `since` (ms since 1970) and
// has not been written for a second: the save of a 100,000-song document
// stalls the page, so no figure is taken while it runs.
export async function saved(session, since) {
  const mtime = () => (existsSync(session.sheetFile) ? statSync(session.sheetFile).mtimeMs : 0);
  await waitFor(
    "the sheet document saved",
    async () => {
      const before = mtime();
      await sleep(1000);
      return before > since && mtime() === before;
    },
    { timeoutMs: 60_000 },
  );
}
