import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";
import { writeSheetDocument } from "../tests/e2e/lib/sheet-document.mjs";
const sandbox = makeSandbox();
writeSheetDocument(sandbox, 100_000);
const { driver, program } = await startDriven(sandbox);
await driver.manage().setTimeouts({ script: 120_000 });
for (let i = 0; i < 3; i++) {
if (i === 0 && process.env.IDLE) await new Promise((r) => setTimeout(r, 8000));
const r = await waitFor("open", async () => {
  const r = await inPage(driver, `
  const item = [...document.querySelectorAll(".l-sidebar__item")].find((e) => e.textContent.includes(a[0]));
  if (!item) return null;
  const svc = window["@infra/music-sheet"];
  const marks = {};
  const t0 = performance.now();
  if (!svc.__wrapped) {
    const rows = svc.getSheetRows, detail = svc.getSheetDetail;
    svc.getSheetRows = (...x) => { window.__m.rowsCalled = performance.now(); return rows(...x).then(v => (window.__m.rowsDone = performance.now(), v)); };
    svc.getSheetDetail = (...x) => { window.__m.detailCalled ??= performance.now(); return detail(...x).then(v => (window.__m.detailDone ??= performance.now(), v)); };
    svc.__wrapped = true;
  }
  window.__m = marks;
  // main-thread busy probe
  let last = performance.now(), maxGap = 0; const gaps = [];
  const probe = setInterval(() => { const n = performance.now(); if (n - last > 30) gaps.push([Math.round(last - t0), Math.round(n - last)]); last = n; }, 5);
  item.click();
  marks.clicked = performance.now();
  await new Promise((resolve) => { const check = () => document.querySelector(".song-table__row") ? resolve() : requestAnimationFrame(check); check(); });
  marks.rowsInDom = performance.now();
  await new Promise((r) => requestAnimationFrame(() => r()));
  marks.painted = performance.now();
  clearInterval(probe);
  const out = {}; for (const [k, v] of Object.entries(marks)) out[k] = Math.round(v - t0);
  out.gaps = gaps; out.sinceOrigin = Math.round(t0);
  return out;`, i !== 1 ? "大歌单" : "我喜欢");
  return r.ok ? r.v : (console.log(r.e), null);
}, { timeoutMs: 60000 });
console.log(JSON.stringify(r));
await new Promise((r) => setTimeout(r, 4000));
}
await runCleanups();
process.exit(0);
