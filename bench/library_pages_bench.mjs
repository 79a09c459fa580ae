// The library pages with large lists, in the real program (under Xvfb,
// driven by WebKitWebDriver), after the data is loaded:
//  1. a local sheet of 100,000 songs: route change to its first rows painted
//     (the sheet changed since its last visit, and unchanged), a search
//     keystroke to the filtered rows painted, a drag sort of one row (the
//     drop to the new order painted, and to the frame after it);
//  2. the local music page over a library of 50,000 songs: route change to
//     its first rows painted.
// Baselines in paired rounds: the same actions on a 1,000-song sheet of the
// same program, and the local music page of a second program whose library
// holds 1,000 songs. "Painted" is the animation frame in whose callback the
// rows are in the document (its rendering update paints them). No figure is
// taken while the sheet document is being saved. Answers min / median / max
// and the median ratio.
// Run: xvfb-run -a dbus-run-session -- node bench/library_pages_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (7).
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { stats } from "./bench-lib.mjs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 7);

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

async function start(libraryCount) {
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

const run = pageValue;

// In-page helpers: frames, waiting for a condition frame by frame, timing an
// action up to the frame after the condition held.
const helpers = `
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
async function fillSheet(driver, title, count) {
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

// One round on a sheet: the route change (the sheet changed since its last
// visit, by the last round's drag), the route change again (unchanged), a
// search keystroke (the query keeps 11 rows in either sheet), and a drag of
// the fourth row onto the first.
async function sheetRound(driver, id, query) {
  return run(
    driver,
    `${helpers}
    const [id, query] = a;
    await go("#/recently-played", "recently-played");
    const open = () => timed(() => { location.hash = "#/local-sheet/" + encodeURIComponent(id); }, () => titles("local-sheet").length > 0);
    const route = await open();
    await go("#/recently-played", "recently-played");
    const again = await open();
    await frame();
    const input = document.querySelector("[data-page=local-sheet] .song-toolbar input");
    const search = await timed(() => typeInto(input, query), () => { const t = titles("local-sheet"); return t.length === 11 && t[0].includes(query); });
    typeInto(input, "");
    await until(() => titles("local-sheet").length > 11);
    await new Promise((r) => setTimeout(r, 300));
    await frame();
    const before = titles("local-sheet");
    const rows = document.querySelectorAll("[data-page=local-sheet] .song-table__row");
    const from = rows[3].getBoundingClientRect(), to = rows[0].getBoundingClientRect();
    const fire = (el, type, x, y) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1 }));
    const x = from.left + 200;
    fire(rows[3], "pointerdown", x, from.top + 20);
    for (let y = from.top + 20; y >= to.top + 10; y -= 8) { fire(document, "pointermove", x, y); await frame(); }
    const dropped = performance.now();
    const drag = await timed(() => fire(document, "pointerup", x, to.top + 10), () => titles("local-sheet")[0] === before[3], 5000).catch(() => {
      throw new Error("the drag gave " + titles("local-sheet").slice(0, 5).join(", ") + " from " + before.slice(0, 5).join(", "));
    });
    // The frame after it: the store renumbers the sheet once the new order is painted.
    await frame();
    const settle = performance.now() - dropped;
    return { route, again, search, drag, settle };`,
    id,
    query,
  );
}

async function localMusicRound(driver, count) {
  return run(
    driver,
    `${helpers}
    const [count] = a;
    await go("#/recently-played", "recently-played");
    const route = await timed(() => { location.hash = "#/local-music"; }, () => titles("local-music").length > 0);
    const label = document.querySelector("[data-page=local-music] [data-tab-key]")?.textContent ?? "";
    if (!label.includes("(" + count + ")")) throw new Error("the songs tab says " + label);
    return route;`,
    count,
  );
}

// Waits until the sheet document was saved after `since` (ms since 1970) and
// has not been written for a second: the save of a 100,000-song document
// stalls the page, so no figure is taken while it runs.
async function saved(session, since) {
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

const fmt = (values) => {
  const s = stats(values);
  return `${s.min.toFixed(1)}/${s.median.toFixed(1)}/${s.max.toFixed(1)} ms`;
};

try {
  const big = await start(50_000);
  const small = await start(1_000);
  const bigSheet = await fillSheet(big.driver, "大歌单", 100_000);
  const smallSheet = await fillSheet(big.driver, "小歌单", 1_000);
  await saved(big, 0); // the store's save of the new sheets
  // The local music page loads the library at its first visit.
  for (const [session, count] of [
    [big, 50_000],
    [small, 1_000],
  ]) {
    await run(
      session.driver,
      `${helpers} await go("#/local-music", "local-music"); await until(() => titles("local-music").length > 0, 120000); return true;`,
    );
    await localMusicRound(session.driver, count);
  }
  const figures = {
    route: [[], []],
    again: [[], []],
    search: [[], []],
    drag: [[], []],
    settle: [[], []],
    library: [[], []],
  };
  // The local music page first, while no sheet change is being saved.
  for (let round = 0; round < RUNS; round++) {
    figures.library[0].push(await localMusicRound(big.driver, 50_000));
    figures.library[1].push(await localMusicRound(small.driver, 1_000));
  }
  const round = async (id, query) => {
    const since = Date.now();
    const r = await sheetRound(big.driver, id, query);
    await saved(big, since); // the drag's save of the document
    return r;
  };
  await round(bigSheet, "Nocturne 4242"); // warm-up
  await round(smallSheet, "Nocturne 42");
  for (let i = 0; i < RUNS; i++) {
    const b = await round(bigSheet, "Nocturne 4242");
    const s = await round(smallSheet, "Nocturne 42");
    for (const key of ["route", "again", "search", "drag", "settle"]) {
      figures[key][0].push(b[key]);
      figures[key][1].push(s[key]);
    }
  }
  const load = (await import("node:os")).loadavg()[0].toFixed(1);
  const names = {
    route: "local sheet changed since its last visit (the last round's drag), route change to first rows painted",
    again: "local sheet unchanged since its last visit, route change to first rows painted",
    search: "local sheet, search keystroke to filtered rows painted",
    drag: "local sheet, drag sort of one row to the new order painted",
    settle: "local sheet, drag sort of one row to the next frame after that (the store's renumbering runs between)",
    library: "local music page, route change to first rows painted",
  };
  console.log(`${RUNS} paired rounds (load average ${load} at the end); min/median/max`);
  for (const [key, [large, base]] of Object.entries(figures)) {
    const size = key === "library" ? ["50,000-song library", "1,000-song library"] : ["100,000 songs", "1,000 songs"];
    console.log(
      `${names[key]}: ${size[0]} ${fmt(large)}; ${size[1]} ${fmt(base)} (median ratio ${(stats(large).median / stats(base).median).toFixed(2)}×)`,
    );
  }
} finally {
  await runCleanups();
}
process.exit(0);
