// Catalogue figures in the real program (under Xvfb, driven by
// WebKitWebDriver like the end-to-end tests), against the music services
// simulated on loopback (tests/e2e/lib/catalogue.mjs):
//   - search: Enter in the top bar until the first row of the new keyword is
//     painted (two animation frames after it is in the page), per source key,
//     with every service answer held 200 ms against the fixture's own time
//     for that search's requests (their count × 200 ms), and the same at
//     0 ms (the program's own overhead), and the plugin call alone from the
//     page at both; paired rounds;
//   - paging: a search and a sheet of 1,500 songs scrolled page by page to
//     page 50: DOM nodes at page 50 against page 10, the web processes' USS
//     growth per page against one page's songs as JSON, the USS after leaving
//     the page against before opening it (each the least of samples over a
//     few seconds), and the worker's pending calls and relayed requests
//     after leaving. A fresh program per run.
// Run: xvfb-run -a dbus-run-session -- node bench/catalogue_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the runs (5),
// QIRVO_BENCH_PARTS the parts ("search,paging"); QIRVO_PLAYER another program.
import { readFileSync } from "node:fs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { KEYS, chip, clickText, go, searchFromTopBar, startCatalogue, tab } from "../tests/e2e/lib/catalogue.mjs";
import { pageValue } from "../tests/e2e/lib/program.mjs";
import { descendants, stats } from "./bench-lib.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 5);
const DELAY_MS = 200;
const PAGES = 50;
const show = (xs, digits = 0) =>
  Object.values(stats(xs))
    .map((v) => v.toFixed(digits))
    .join("/");

// Enter in the top bar → the first row of the new keyword painted: the page
// first shows the new title without rows (the old keyword's results
// cleared), then the first row; two animation frames later it is painted.
const TIMED_SEARCH = `const [keyword] = a;
  const input = document.querySelector(".l-topbar__search input");
  const title = () => document.querySelector(".search-page__title")?.textContent ?? "";
  let cleared = false;
  const t0 = performance.now();
  const painted = new Promise((resolve) => {
    const check = () => {
      const rows = document.querySelectorAll(".song-table__row").length;
      if (!cleared) cleared = title().includes(keyword) && rows === 0;
      if (!cleared || rows === 0) return false;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
      return true;
    };
    const observer = new MutationObserver(() => check() && observer.disconnect());
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  input.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, keyword);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  const ms = await painted;
  input.blur();
  return ms;`;

async function searchFigures() {
  const { driver, fixture, services, stop } = await startCatalogue();
  await driver.manage().setTimeouts({ script: 120_000 });
  // Warm: every key searched once (Qishui's token fetched, the worker's code loaded).
  await searchFromTopBar(driver, "预热");
  for (const key of KEYS) {
    await chip(driver, key);
    await waitFor(
      `${key} rows`,
      async () => (await pageValue(driver, `return document.querySelectorAll(".song-table__row").length;`)) > 0,
    );
  }
  const figures = Object.fromEntries(
    KEYS.map((k) => [k, { held: [], own: [], ratio: [], bare: [], call: [], bareCall: [] }]),
  );
  for (let round = 0; round < RUNS; round++) {
    for (const key of KEYS) {
      await chip(driver, key);
      await waitFor(
        `${key} rows`,
        async () => (await pageValue(driver, `return document.querySelectorAll(".song-table__row").length;`)) > 0,
      );
      for (const delay of [DELAY_MS, 0]) {
        services.state.delayMs = delay;
        const before = fixture.requests.length;
        const ms = await pageValue(driver, TIMED_SEARCH, `第${round}轮${key}${delay}`);
        const requests = fixture.requests
          .slice(before)
          .filter((r) => !/\.(jpg|png)$/.test(r.path.split("?")[0])).length;
        const call = await pageValue(
          driver,
          `const c = window.__qirvoAutomation.pluginClient; const d = c.getSearchablePlugins("music").find((p) => p.platform === a[0]);
          const t0 = performance.now(); await c.callPluginMethod({ hash: d.hash, method: "search", args: [a[1], 1, "music"] }); return performance.now() - t0;`,
          "目录-" + key,
          `调用${round}${key}${delay}`,
        );
        const f = figures[key];
        (delay > 0 ? f.call : f.bareCall).push(call);
        if (delay > 0) {
          f.held.push(ms);
          f.own.push(requests * delay);
          f.ratio.push(ms / (requests * delay));
        } else f.bare.push(ms);
      }
    }
  }
  services.state.delayMs = 0;
  await stop();
  console.log(`search, Enter → first row painted, ${RUNS} paired rounds per key, min/median/max:`);
  for (const key of KEYS) {
    const f = figures[key];
    console.log(
      `  ${key}: answers held ${DELAY_MS} ms: ${show(f.held)} ms against the fixture's ${show(f.own)} ms (ratio ${show(f.ratio, 2)}); at 0 ms: ${show(f.bare, 1)} ms; ` +
        `the plugin call alone: ${show(f.call)} ms held, ${show(f.bareCall, 1)} ms at 0 ms`,
    );
  }
}

/** The unique set size of the program's web processes, in bytes. */
function webUss(programPid) {
  let total = 0;
  for (const pid of descendants(programPid)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      for (const m of rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) total += Number(m[1]) * 1024;
    } catch {}
  }
  return total;
}

/**
 * The web processes' USS as the least of samples over a few seconds: the
 * collector frees garbage at moments of its own, and the least sample is the
 * closest to what the page holds.
 */
async function settledUss(programPid, ms = 4000) {
  let least = Infinity;
  for (const end = Date.now() + ms; Date.now() < end; await sleep(200)) least = Math.min(least, webUss(programPid));
  return least;
}

const domNodes = (driver) => pageValue(driver, `return document.getElementsByTagName("*").length;`);

/** Calls waiting in the script hosts and requests they relay. */
const workerPending = (driver) =>
  pageValue(
    driver,
    `const m = window["@infra/plugin-manager"];
  const hosts = new Set([...m.plugins.values()].map((e) => e.host).filter(Boolean));
  let n = 0; for (const h of hosts) n += h.waiters.size + h.requests.size; return n;`,
  );

/**
 * Scrolls the song list to its end until it holds `target` pages: the last
 * row at the end of the list is the last song the list holds, so this counts
 * what reached the list, not what was asked for.
 */
async function scrollTo(driver, target) {
  await waitFor(
    `page ${target}`,
    async () => {
      const songs = await pageValue(
        driver,
        `let el = document.querySelector(".song-table__row");
      while (el && !(el.scrollHeight > el.clientHeight && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
      if (el) el.scrollTop = el.scrollHeight;
      const rows = document.querySelectorAll(".song-table__row");
      return rows.length ? Number(rows[rows.length - 1].dataset.index) + 1 : 0;`,
      );
      return songs >= target * 30;
    },
    { timeoutMs: 240_000, intervalMs: 100 },
  );
  // The page's rows are in before the figures are taken.
  await sleep(300);
}

async function pagingRun(kind) {
  const { driver, programPid, stop } = await startCatalogue({ total: 30 * PAGES });
  await driver.manage().setTimeouts({ script: 120_000 });
  await go(driver, "/local-music");
  await sleep(1500);
  const ussBefore = await settledUss(programPid);
  let pageJson;
  if (kind === "search") {
    await searchFromTopBar(driver, "分页");
    await chip(driver, "kw");
    pageJson = await pageValue(
      driver,
      `const c = window.__qirvoAutomation.pluginClient; const d = c.getSearchablePlugins("music").find((p) => p.platform === "目录-kw");
      return JSON.stringify((await c.callPluginMethod({ hash: d.hash, method: "search", args: ["分页", 2, "music"] })).data).length;`,
    );
  } else {
    await go(driver, "/recommend-sheets");
    await tab(driver, "目录-kw");
    await waitFor(
      "Kuwo's sheets",
      async () => (await pageValue(driver, `return document.querySelectorAll(".media-card").length;`)) > 0,
    );
    await clickText(driver, ".media-card__title", "酷我歌单");
    pageJson = await pageValue(
      driver,
      `const c = window.__qirvoAutomation.pluginClient; const d = c.getSearchablePlugins("music").find((p) => p.platform === "目录-kw");
      return JSON.stringify((await c.callPluginMethod({ hash: d.hash, method: "getMusicSheetInfo", args: [{ id: "3344", platform: d.platform }, 2] })).musicList).length;`,
    );
  }
  await scrollTo(driver, 10);
  const nodes10 = await domNodes(driver);
  const uss10 = await settledUss(programPid);
  await scrollTo(driver, PAGES);
  const nodes50 = await domNodes(driver);
  const uss50 = await settledUss(programPid);
  await go(driver, "/local-music");
  const ussAfter = await settledUss(programPid, 6000);
  const pending = await workerPending(driver);
  await stop();
  return {
    nodes: nodes50 / nodes10,
    growth: (uss50 - uss10) / (PAGES - 10) / pageJson,
    pageJson,
    after: ussAfter / ussBefore,
    pending,
  };
}

const PARTS = (process.env.QIRVO_BENCH_PARTS ?? "search,paging").split(",");
try {
  if (PARTS.includes("search")) await searchFigures();
  for (const kind of PARTS.includes("paging") ? ["search", "sheet"] : []) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await pagingRun(kind));
    console.log(`paging a ${kind} of ${30 * PAGES} songs to page ${PAGES} by scrolling, ${RUNS} runs, min/median/max:`);
    console.log(
      `  DOM nodes page ${PAGES} / page 10: ${show(
        runs.map((r) => r.nodes),
        3,
      )}`,
    );
    console.log(
      `  web-process USS growth per page / one page's songs as JSON (${runs[0].pageJson} bytes): ${show(
        runs.map((r) => r.growth),
        2,
      )}`,
    );
    console.log(
      `  USS after leaving / before opening: ${show(
        runs.map((r) => r.after),
        3,
      )}`,
    );
    console.log(`  pending in the worker after leaving: ${show(runs.map((r) => r.pending))}`);
  }
} finally {
  await runCleanups();
}
process.exit(0);
