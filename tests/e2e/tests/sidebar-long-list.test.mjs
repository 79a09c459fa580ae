// The sidebar over a restored library of 20,000 sheets in the real program:
// it holds a bounded number of entries, scrolling its column to the end shows
// the last sheets, a click on one opens it and marks it active, and the mark
// is still on it when the entry is rendered again after scrolling away and
// back. A screenshot of the column at its end goes to build/e2e-shots.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { mappedWindow, saveShot } from "../lib/x11.mjs";

const SHEETS = 20_000;
/** A screen of entries, the lists' overscan on each side and the fixed entries: far fewer than the sheets. */
const BOUND = 100;

test(
  "sidebar: 20,000 sheets render a bounded number of entries; the last one opens and stays active",
  async () => {
    const sandbox = makeSandbox();
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mappedWindow("main", programPid);
    await driver.manage().setTimeouts({ script: 120_000 });
    await waitFor(
      "the shell and the backup service",
      async () =>
        (await inPage(driver, `return !!document.querySelector(".l-sidebar") && !!window["@infra/backup"];`)).v,
      { timeoutMs: 60_000 },
    );
    const page = (body, ...a) => pageValue(driver, body, ...a);
    const text = JSON.stringify({
      version: 1,
      createdAt: 1,
      musicSheets: Array.from({ length: SHEETS }, (_, i) => ({ id: `long-${i}`, title: `长歌单 ${i}`, musicList: [] })),
    });
    const restored = await page(`return await window["@infra/backup"].restoreFromText(a[0], "append");`, text);
    assert.equal(restored.success, true, restored.error);

    const entries = `const labels = () => [...document.querySelectorAll(".l-sidebar__item-label")].map((e) => e.textContent);`;
    const sheetLabels = async () => page(`${entries} return labels().filter((l) => l.startsWith("长歌单 "));`);
    await waitFor("the restored sheets in the sidebar", async () => (await sheetLabels()).length > 0);
    const top = await sheetLabels();
    const count = await page(`return document.querySelectorAll(".l-sidebar__item").length;`);
    assert.ok(count < BOUND, `${count} entries rendered`);
    // The column is as long as every entry would make it.
    assert.ok(await page(`return document.querySelector(".l-sidebar__scroll").scrollHeight > a[0] * 38;`, SHEETS - 1));

    // At the column's end: other sheets, still a bounded number of entries.
    await page(
      `const box = document.querySelector(".l-sidebar__scroll"); box.scrollTop = box.scrollHeight; return true;`,
    );
    await waitFor("the last sheets rendered", async () => {
      const shown = await sheetLabels();
      return shown.length > 0 && !shown.some((label) => top.includes(label));
    });
    assert.ok((await page(`return document.querySelectorAll(".l-sidebar__item").length;`)) < BOUND);
    const last = (await sheetLabels()).at(-1);
    await page(
      `const item = [...document.querySelectorAll(".l-sidebar__item")].find((e) => e.textContent === a[0]);
       item.click(); return true;`,
      last,
    );
    const active = () =>
      page(`return [...document.querySelectorAll(".l-sidebar__item.is-active")].map((e) => e.textContent);`);
    await waitFor("the clicked sheet active", async () => (await active()).join() === last);
    assert.match(await page(`return location.hash;`), /^#\/local-sheet\//);
    saveShot("sidebar-long-list-end", main.id);

    // Scrolled away, the entry goes; scrolled back, it is active again.
    await page(`document.querySelector(".l-sidebar__scroll").scrollTop = 0; return true;`);
    await waitFor("the first sheets rendered again", async () => (await sheetLabels()).includes(top[0]));
    assert.deepEqual(await active(), []);
    await page(
      `const box = document.querySelector(".l-sidebar__scroll"); box.scrollTop = box.scrollHeight; return true;`,
    );
    await waitFor("the clicked sheet rendered and active again", async () => (await active()).join() === last);
  },
  { timeoutMs: 180_000 },
);
