// The account's recommendation page with a radar of 1,000 songs, in the real
// program (under Xvfb, driven by WebKitWebDriver), against the account's web
// API simulated on loopback (tests/e2e/lib/netease-account.mjs):
//  - route change to the page's first rows painted (the page loads the radar
//    at each visit: two encrypted requests through the host, 1,000 songs),
//    and the part of it from the radar's answer to the rows painted;
//  - the radar's requests alone (the service's call, no page);
// and the baseline in the same program and the same rounds: a local sheet
// holding the same 1,000 songs, route change to first rows painted.
// "Painted" is the animation frame in whose callback the rows are in the
// document. Answers min / median / max and the median ratio.
// Run: xvfb-run -a dbus-run-session -- node bench/netease_page_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (9).
import { stats } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { accountFixture, startAccount } from "../tests/e2e/lib/netease-account.mjs";
import { pageValue } from "../tests/e2e/lib/program.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 9);

const helpers = `
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const until = async (test, limitMs = 30000) => {
    const t0 = performance.now();
    for (;;) { if (test()) return; if (performance.now() - t0 > limitMs) throw new Error("timed out waiting for " + test); await frame(); }
  };
  const timed = async (act, test) => { const t0 = performance.now(); act(); await until(test); return performance.now() - t0; };
  const rows = (page) => document.querySelectorAll("[data-page=" + page + "] .song-table__row .song-table__cell--title").length;
  const go = async (hash, page) => { location.hash = hash; await until(() => document.querySelector("[data-page=" + page + "]")); await frame(); await frame(); };`;

const fmt = (values) => {
  const s = stats(values);
  return `${s.min.toFixed(1)}/${s.median.toFixed(1)}/${s.max.toFixed(1)} ms`;
};

try {
  const account = accountFixture.defaultAccount({
    radar: { id: 9001, name: "私人雷达", description: "测试雷达", tracks: 1000, trackIds: 1000 },
  });
  const { driver } = await startAccount(account);
  await driver.manage().setTimeouts({ script: 120_000 });
  const run = (body, ...a) => pageValue(driver, `${helpers} ${body}`, ...a);

  // Logged in through the page, the radar listed once.
  await run(`await go("#/netease-recommend", "netease-recommend");
    const button = () => document.querySelector("[data-account=logged-out] button");
    await until(() => button() && !button().disabled);
    button().click(); return true;`);
  await waitFor("logged in", () => run(`return rows("netease-recommend") > 0;`), { timeoutMs: 60_000 });
  // The same 1,000 songs in a local sheet.
  const sheetId = await run(`const sheets = window["@infra/music-sheet"];
    const radar = await window["@infra/netease-account"].getPrivateRadarSongs();
    if (radar.songs.length !== 1000) throw new Error("radar of " + radar.songs.length);
    const sheet = await sheets.createSheet({ title: "雷达副本" });
    await sheets.addMusic(sheet.id, radar.songs);
    return sheet.id;`);

  const round = () =>
    run(
      `const [id] = a;
      await go("#/recently-played", "recently-played");
      const service = window["@infra/netease-account"];
      const own = service.getPrivateRadarSongs.bind(service);
      let answered = 0;
      service.getPrivateRadarSongs = () => own().finally(() => { answered = performance.now(); });
      const t0 = performance.now();
      const page = await timed(() => { location.hash = "#/netease-recommend"; }, () => rows("netease-recommend") > 0);
      const render = t0 + page - answered;
      service.getPrivateRadarSongs = own;
      await until(() => document.querySelector(".netease-page__count")?.textContent === "共 1000 首");
      await go("#/recently-played", "recently-played");
      const sheet = await timed(() => { location.hash = "#/local-sheet/" + encodeURIComponent(id); }, () => rows("local-sheet") > 0);
      const t1 = performance.now();
      await own();
      const requests = performance.now() - t1;
      return { page, render, sheet, requests };`,
      sheetId,
    );
  await round(); // warm-up
  const figures = { page: [], render: [], sheet: [], requests: [] };
  for (let i = 0; i < RUNS; i++) {
    const r = await round();
    for (const key of Object.keys(figures)) figures[key].push(r[key]);
  }
  const load = (await import("node:os")).loadavg()[0].toFixed(1);
  console.log(`${RUNS} rounds (load average ${load} at the end); min/median/max`);
  console.log(`account page, radar of 1,000 songs, route change to first rows painted: ${fmt(figures.page)}`);
  console.log(`local sheet of the same 1,000 songs, route change to first rows painted: ${fmt(figures.sheet)}`);
  console.log(`median ratio ${(stats(figures.page).median / stats(figures.sheet).median).toFixed(2)}×`);
  console.log(
    `account page, from the radar's answer to first rows painted: ${fmt(figures.render)} (median ratio to the sheet ${(stats(figures.render).median / stats(figures.sheet).median).toFixed(2)}×)`,
  );
  console.log(`the radar's requests alone (the service's call): ${fmt(figures.requests)}`);
} finally {
  await runCleanups();
}
process.exit(0);
