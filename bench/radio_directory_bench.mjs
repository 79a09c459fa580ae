// The world radio directory's page cache in the real program (under Xvfb,
// driven by WebKitWebDriver like the end-to-end tests): writing the cache at
// its cap, against one JSON.stringify of the same entries measured in the
// same page in paired rounds. Two caps: 24 entries of 100 stations (the most
// the directory's own pages fill it with) and 24 entries of 1,200 stations
// (the most a stored entry may hold, so the 4 MiB limit leaves entries out).
// "cold": none of the entries was written before (the first save of a page
// life); "one new": a save that adds one page to a cache written before, as
// each fetched page does. The write to the key-value store that follows is
// reported beside it.
// Run: bench/radio-directory.sh (after scripts/build.sh).
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { stats } from "./bench-lib.mjs";

const ROUNDS = 11;
const round3 = (s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, +v.toFixed(3)]));

const sandbox = makeSandbox();
let failed = false;
try {
  const { driver } = await startDriven(sandbox);
  await driver.manage().setTimeouts({ script: 600_000 });
  await waitFor(
    "the radio wiring",
    async () => (await inPage(driver, `return !!window.__qirvoAutomation?.serializePageCache;`)).v,
    { timeoutMs: 30_000 },
  );
  for (const stations of [100, 1200]) {
    const figures = await pageValue(
      driver,
      `
      const { serializePageCache } = window.__qirvoAutomation;
      const stations = a[0], rounds = a[1], now = Date.now();
      const hex = (n, w) => n.toString(16).padStart(w, "0");
      const entries = Array.from({ length: 24 }, (_, e) => ({
        key: hex(e + 1, 64),
        savedAt: now - e * 1000,
        nextOffset: null,
        data: Array.from({ length: stations }, (_, i) => ({
          platform: "radio-browser",
          id: "00000000-0000-4000-8000-" + hex(e * 10000 + i, 12),
          title: "电台 Radio Station " + e + "-" + i + " 经典音乐",
          artist: "Germany · german",
          album: "MP3 · 128 kbps",
          radioBrowser: {
            country: "Germany", countryCode: "DE", language: "german",
            tags: ["pop", "rock", "news", "流行"], codec: "MP3", bitrate: 128,
            geoLat: 50.1 + i / 1000, geoLong: 8.6, clickCount: 1000 - i, clickTrend: 3, votes: 12,
          },
        })),
      }));
      const save = [], base = [], warm = [], write = [];
      let kept = 0, bytes = 0;
      const kv = indexedDB.open("QirvoPlayerKV");
      const db = await new Promise((resolve, reject) => { kv.onsuccess = () => resolve(kv.result); kv.onerror = () => reject(kv.error); });
      // The page clock steps in whole milliseconds: each figure is the mean of \`times\` runs.
      const times = stations < 1000 ? 20 : 3;
      for (let r = 0; r < rounds; r++) {
        const fresh = Array.from({ length: times }, () => structuredClone(entries));
        const added = Array.from({ length: times }, () => structuredClone(entries[0]));
        let out;
        let plain = "";
        const timeSave = () => {
          const t0 = performance.now();
          for (let k = 0; k < times; k++) out = serializePageCache(fresh[k], now);
          save.push((performance.now() - t0) / times);
        };
        const timeBase = () => {
          const t0 = performance.now();
          for (let k = 0; k < times; k++) plain = JSON.stringify(fresh[k]);
          base.push((performance.now() - t0) / times);
        };
        // Either goes first in turn, so that collecting the clones' garbage burdens both alike.
        if (r % 2 === 0) { timeSave(); timeBase(); } else { timeBase(); timeSave(); }
        let t0 = performance.now();
        for (let k = 0; k < times; k++) serializePageCache([added[k], ...fresh[k].slice(0, 23)], now);
        warm.push((performance.now() - t0) / times);
        kept = out.kept.length; bytes = new TextEncoder().encode(out.text).length;
        t0 = performance.now();
        await new Promise((resolve, reject) => {
          const tx = db.transaction("kv", "readwrite");
          tx.objectStore("kv").put(out.text, "radio.directory.bench");
          tx.oncomplete = resolve; tx.onabort = () => reject(tx.error);
        });
        write.push(performance.now() - t0);
        if (plain.length === 0) throw new Error("unreachable");
      }
      db.close();
      return { save, base, warm, write, kept, bytes };`,
      stations,
      ROUNDS,
    );
    const ratio = figures.save.map((s, i) => s / figures.base[i]);
    const warmRatio = figures.warm.map((s, i) => s / figures.base[i]);
    console.log(
      `cache of 24 entries × ${stations} stations (kept ${figures.kept}, ${(figures.bytes / 1048576).toFixed(2)} MiB):`,
      "\n  save, cold, ms:",
      round3(stats(figures.save)),
      "\n  one JSON.stringify ms:",
      round3(stats(figures.base)),
      "\n  ratio cold (target ≤ 3):",
      round3(stats(ratio)),
      "\n  save with one new page, ms:",
      round3(stats(figures.warm)),
      "\n  ratio one new page:",
      round3(stats(warmRatio)),
      "\n  key-value store write ms:",
      round3(stats(figures.write)),
    );
  }
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await runCleanups();
}
process.exit(failed ? 1 : 0);
