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
import { stats } from "./bench-lib.mjs";
import { fillSheet, helpers, run, saved, start } from "./sheet-bench-lib.mjs";
import { runCleanups } from "../tests/e2e/lib/harness.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 7);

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
