// Ctrl+A in a local sheet of 100,000 songs, in the real program (under Xvfb,
// driven by WebKitWebDriver): from the key event to the next animation frame
// (whose rendering update paints the selected rows), and the part of it spent
// synchronously in the key event. Baseline in paired rounds: the same on a
// 1,000-song sheet of the same program. Each round opens the sheet, clicks
// its first row (a selection of one) and presses Ctrl+A on the table; the
// rows on screen must then all show as selected. Answers min / median / max
// and the median ratio.
// Run: bench/sheet-select-all.sh (after scripts/build.sh). QIRVO_BENCH_RUNS
// sets the rounds (9).
import { loadavg } from "node:os";
import { stats } from "./bench-lib.mjs";
import { fillSheet, helpers, run, saved, start } from "./sheet-bench-lib.mjs";
import { runCleanups } from "../tests/e2e/lib/harness.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 9);

async function selectAllRound(driver, id) {
  return run(
    driver,
    `${helpers}
    const [id] = a;
    await go("#/recently-played", "recently-played");
    location.hash = "#/local-sheet/" + encodeURIComponent(id);
    await until(() => titles("local-sheet").length > 0);
    await new Promise((r) => setTimeout(r, 300));
    await frame();
    const rows = () => [...document.querySelectorAll("[data-page=local-sheet] .song-table__row")];
    rows()[0].dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await frame();
    await frame();
    if (rows().filter((r) => r.classList.contains("is-selected")).length !== 1) throw new Error("the click selected no row");
    const table = document.querySelector("[data-page=local-sheet] .song-table");
    const t0 = performance.now();
    table.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
    const inEvent = performance.now() - t0;
    await frame();
    const toFrame = performance.now() - t0;
    const shown = rows();
    if (shown.some((r) => !r.classList.contains("is-selected"))) throw new Error("Ctrl+A left rows on screen unselected");
    return { inEvent, toFrame };`,
    id,
  );
}

const fmt = (values) => {
  const s = stats(values);
  return `${s.min.toFixed(1)}/${s.median.toFixed(1)}/${s.max.toFixed(1)} ms`;
};

try {
  const session = await start(0);
  const bigSheet = await fillSheet(session.driver, "大歌单", 100_000);
  const smallSheet = await fillSheet(session.driver, "小歌单", 1_000);
  await saved(session, 0); // the store's save of the new sheets
  await selectAllRound(session.driver, bigSheet); // warm-up
  await selectAllRound(session.driver, smallSheet);
  const figures = { toFrame: [[], []], inEvent: [[], []] };
  for (let i = 0; i < RUNS; i++) {
    const b = await selectAllRound(session.driver, bigSheet);
    const s = await selectAllRound(session.driver, smallSheet);
    for (const key of Object.keys(figures)) {
      figures[key][0].push(b[key]);
      figures[key][1].push(s[key]);
    }
  }
  const names = {
    toFrame: "local sheet, Ctrl+A key event to the next frame",
    inEvent: "local sheet, Ctrl+A synchronous in the key event",
  };
  console.log(`${RUNS} paired rounds (load average ${loadavg()[0].toFixed(1)} at the end); min/median/max`);
  for (const [key, [large, base]] of Object.entries(figures)) {
    console.log(
      `${names[key]}: 100,000 songs ${fmt(large)}; 1,000 songs ${fmt(base)}` +
        // The page's clock has a resolution of 1 ms: no ratio over a median of 0.
        (stats(base).median > 0 ? ` (median ratio ${(stats(large).median / stats(base).median).toFixed(2)}×)` : ""),
    );
  }
} finally {
  await runCleanups();
}
process.exit(0);
