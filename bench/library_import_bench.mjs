// Library import figures in the real program (under Xvfb, driven by
// WebKitWebDriver like the end-to-end tests), in paired rounds in one page:
//  1. an LX playlist file of 32 MiB, plain and gzip: the file chosen in the
//     import dialog to the playlist choice painted, and the reader alone,
//     against JSON.parse of the same bytes (after the same decompression);
//  2. a gzip bomb of 1 MiB (1 GiB of content) refused: the web process's
//     peak resident memory above its idle figure;
//  3. the legacy migration of 200 sheets / 50,000 songs (read from the web
//     view's IndexedDB, restored through the backup service in "append"
//     mode) against the sheet store's importSheets of the same sheets;
//  4. the plugin page with 30 installed scripts: route change to its rows
//     painted, against the settings page's route change to its rows painted.
// "Painted" is the animation frame in whose callback the rows are in the
// document. Answers min / median / max and the median ratio.
// Run: xvfb-run -a dbus-run-session -- node bench/library_import_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (5).
import { readFileSync, writeFileSync } from "node:fs";
import { createGzip } from "node:zlib";
import { stats, webProcesses } from "./bench-lib.mjs";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 5);
/** QIRVO_BENCH_ONLY=bomb,lx,migration,pages runs only those parts. */
const ONLY = new Set((process.env.QIRVO_BENCH_ONLY ?? "bomb,lx,migration,pages").split(","));
const web = new URL("../web/src/", import.meta.url);
const { bundlePageHarness } = await import(new URL("features/plugins/worker/worker-bundle-plugin.mjs", web).href);

const fmt = (s) => `min ${s.min.toFixed(1)} / median ${s.median.toFixed(1)} / max ${s.max.toFixed(1)}`;
function report(label, measured, baseline, baseLabel) {
  const m = stats(measured);
  const b = stats(baseline);
  console.log(`${label}: ${fmt(m)} ms; ${baseLabel}: ${fmt(b)} ms; median ratio ${(m.median / b.median).toFixed(2)}`);
}

/** 1 GiB of zero bytes as gzip, streamed: about 1 MiB. */
async function gzipBomb() {
  const gzip = createGzip({ level: 9 });
  const parts = [];
  gzip.on("data", (c) => parts.push(c));
  const done = new Promise((r) => gzip.on("end", r));
  const chunk = Buffer.alloc(1 << 20, 0x20);
  for (let i = 0; i < 1024; i++) if (!gzip.write(chunk)) await new Promise((r) => gzip.once("drain", r));
  gzip.end();
  await done;
  return Buffer.concat(parts);
}

const kib = (line) => Number(/(\d+) kB/.exec(line)?.[1] ?? 0);
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return { rss: kib(status.match(/^VmRSS:.*$/m)?.[0]), hwm: kib(status.match(/^VmHWM:.*$/m)?.[0]) };
}

const frames = `
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const until = async (test, limitMs = 60000) => {
    const t0 = performance.now();
    for (;;) { const t = await frame(); if (test()) return performance.now(); if (performance.now() - t0 > limitMs) throw new Error("timed out waiting for " + test); }
  };`;

const script = (n) => `/**
 * @name 基准音源 ${String(n).padStart(2, "0")}
 * @version 1.0.${n}
 * @author bench
 * @description 第 ${n} 个基准音源
 */
const { EVENT_NAMES, on, send } = globalThis.lx;
on(EVENT_NAMES.request, () => Promise.resolve("https://127.0.0.1:9/none.mp3"));
send(EVENT_NAMES.inited, { sources: { kw: { name: "基准-${n}", type: "music", actions: ["musicUrl"], qualitys: ["128k"] } } });
`;

const sandbox = makeSandbox();
try {
  const harness = await bundlePageHarness(
    new URL(".", web).pathname.replace(/\/$/, ""),
    "../../bench/web/library-import-bench.ts",
  );
  const bomb = await gzipBomb();
  const { driver, programPid } = await startDriven(sandbox);
  await driver.manage().setTimeouts({ script: 600_000 });
  await waitFor(
    "the library and the plugin manager",
    async () =>
      (
        await inPage(
          driver,
          `return !!window["@infra/music-sheet"] && !!window["@infra/backup"] && !!window["@infra/plugin-manager"];`,
        )
      ).v,
    { timeoutMs: 60_000 },
  );
  const run = (body, ...a) => pageValue(driver, body, ...a);
  await run(`${harness}\nreturn true;`);
  await sleep(3000);

  if (ONLY.has("bomb")) {
    // 2. The gzip bomb, first, while the page is still near idle.
    console.log(`gzip bomb: ${(bomb.length / 1048576).toFixed(2)} MiB compressed, 1024 MiB content`);
    await run(
      `window.__bomb = new Blob([Uint8Array.from(atob(a[0]), (c) => c.charCodeAt(0))]); return true;`,
      bomb.toString("base64"),
    );
    const bombGrowth = [];
    for (let i = 0; i < RUNS; i++) {
      await sleep(1500);
      const pids = webProcesses(programPid);
      for (const p of pids) writeFileSync(`/proc/${p}/clear_refs`, "5");
      const idle = new Map(pids.map((p) => [p, memory(p).rss]));
      const refused = await run(
        `try { await window.__importBench.parseLxPlaylistFile(window.__bomb); return "read"; } catch (e) { return e.name; }`,
      );
      if (refused !== "RangeError") throw new Error(`the bomb was not refused: ${refused}`);
      bombGrowth.push(Math.max(...pids.map((p) => memory(p).hwm - idle.get(p))) / 1024);
    }
    const g = stats(bombGrowth);
    console.log(
      `gzip bomb refused: peak above idle min ${g.min.toFixed(1)} / median ${g.median.toFixed(1)} / max ${g.max.toFixed(1)} MiB (limit 64)`,
    );
  }
  if (ONLY.has("lx")) {
    // 1. LX files of 32 MiB, plain and gzip.
    const sizes = await run(`
      const entry = (i) => ({ source: ["wy", "kw", "tx"][i % 3], name: "歌曲 " + i + " 夜曲", singer: "歌手 " + (i % 500), interval: "0" + (3 + (i % 5)) + ":" + String(i % 60).padStart(2, "0"),
        meta: { songId: 100000 + i, albumName: "专辑 " + (i % 2000), albumId: i % 2000, picUrl: "https://p1.music.126.net/cover/" + i + ".jpg", qualitys: [{ type: "128k", size: "3.2M" }, { type: "320k", size: "8.1M" }], _qualitys: { "128k": true, "320k": true } } });
      const per = new TextEncoder().encode(JSON.stringify(entry(123456))).length + 1;
      const count = Math.floor((32 * 1048576 - 4096) / per);
      const half = Math.floor(count / 2);
      const lists = [{ name: "基准一", list: [] }, { name: "基准二", list: [] }];
      for (let i = 0; i < count; i++) lists[i < half ? 0 : 1].list.push(entry(i));
      const text = JSON.stringify({ type: "playList_v2", data: lists });
      const plain = new File([text], "bench.json");
      if (plain.size > 32 * 1048576) throw new Error("too large: " + plain.size);
      const gzip = new File([await new Response(plain.stream().pipeThrough(new CompressionStream("gzip"))).blob()], "bench.lxmc");
      window.__lx = { plain, gzip, count };
      return [plain.size, gzip.size, count];`);
    console.log(
      `LX file: ${(sizes[0] / 1048576).toFixed(2)} MiB plain, ${(sizes[1] / 1048576).toFixed(2)} MiB gzip, ${sizes[2]} songs in 2 lists`,
    );
    const lx = { plain: { dialog: [], reader: [], parse: [] }, gzip: { dialog: [], reader: [], parse: [] } };
    for (let i = 0; i < RUNS; i++) {
      for (const kind of ["plain", "gzip"]) {
        await sleep(500);
        lx[kind].parse.push(
          await run(
            `const file = window.__lx[a[0]]; const t0 = performance.now();
          const text = a[0] === "gzip" ? await new Response(file.stream().pipeThrough(new DecompressionStream("gzip"))).text() : await file.text();
          const doc = JSON.parse(text); if (doc.data.length !== 2) throw new Error("parse"); return performance.now() - t0;`,
            kind,
          ),
        );
        await sleep(500);
        lx[kind].reader.push(
          await run(
            `const file = window.__lx[a[0]]; const t0 = performance.now();
          const lists = await window.__importBench.parseLxPlaylistFile(file); if (lists.length !== 2) throw new Error("reader"); return performance.now() - t0;`,
            kind,
          ),
        );
        await sleep(500);
        lx[kind].dialog.push(
          await run(
            `${frames}
          document.querySelector(".l-sidebar__mini-btn[aria-label='导入歌单']").click();
          await until(() => document.querySelector(".p-plugin-import__list input[type=file]"));
          const input = document.querySelector(".p-plugin-import__list input[type=file]");
          const dt = new DataTransfer(); dt.items.add(window.__lx[a[0]]);
          input.files = dt.files;
          const t0 = performance.now();
          input.dispatchEvent(new Event("change", { bubbles: true }));
          const t1 = await until(() => [...document.querySelectorAll(".modal__title")].some((e) => e.textContent === "选择要导入的洛雪歌单") && document.querySelectorAll(".p-plugin-import__entry").length === 2);
          document.querySelector("[role=dialog] .modal__close").click();
          await until(() => !document.querySelector("[role=dialog]"));
          return t1 - t0;`,
            kind,
          ),
        );
      }
    }
    for (const kind of ["plain", "gzip"]) {
      const base = kind === "gzip" ? "decompression + JSON.parse" : "JSON.parse";
      report(`LX ${kind}: file chosen → playlist choice painted`, lx[kind].dialog, lx[kind].parse, base);
      report(`LX ${kind}: reader alone`, lx[kind].reader, lx[kind].parse, base);
    }
    await run(`delete window.__lx; return true;`);
  }
  if (ONLY.has("migration")) {
    // 3. Legacy migration of 200 sheets / 50,000 songs against importSheets of the same sheets.
    await run(`
      const sheets = [], songs = [];
      for (let s = 0; s < 200; s++) {
        const list = [];
        for (let j = 0; j < 250; j++) {
          const id = s * 250 + j;
          songs.push({ platform: "kw", id, title: "旧歌 " + id, artist: "歌手 " + (id % 300), album: "专辑 " + (id % 900), duration: 200, artwork: "https://img1.kuwo.cn/" + id + ".jpg", $$ref: 1 });
          list.push({ platform: "kw", id });
        }
        sheets.push({ id: 1000 + s, title: "旧歌单 " + s, musicList: list });
      }
      await new Promise((resolve, reject) => {
        const q = indexedDB.open("musicSheetDB", 3);
        q.onupgradeneeded = () => { q.result.createObjectStore("sheets", { keyPath: "id" }); q.result.createObjectStore("musicStore", { keyPath: ["platform", "id"] }); };
        q.onerror = () => reject(q.error);
        q.onsuccess = () => {
          const tx = q.result.transaction(["sheets", "musicStore"], "readwrite");
          for (const s of sheets) tx.objectStore("sheets").put(s);
          for (const s of songs) tx.objectStore("musicStore").put(s);
          tx.oncomplete = () => { q.result.close(); resolve(); };
          tx.onerror = () => reject(tx.error);
        };
      });
      // The same sheets as the migration builds them, for importSheets.
      const byKey = new Map(songs.map(({ $$ref, ...s }) => ["kw\\0" + s.id, { ...s, id: String(s.id) }]));
      window.__sheets = sheets.map((s) => ({ id: String(s.id), title: s.title, musicList: s.musicList.map((e) => byKey.get("kw\\0" + e.id)) }));
      window.__keep = new Set((await window["@infra/music-sheet"].getAllSheets()).map((s) => s.id));
      return true;`);
    const clean = () =>
      run(`const s = window["@infra/music-sheet"];
      for (const sheet of await s.getAllSheets()) if (!window.__keep.has(sheet.id)) await s.deleteSheet(sheet.id);
      return (await s.getAllSheets()).length;`);
    const migration = { legacy: [], importSheets: [] };
    for (let i = 0; i < RUNS; i++) {
      await sleep(2500);
      migration.legacy.push(
        await run(`const targets = {
          restoreSheets: (text) => window["@infra/backup"].restoreFromText(text, "append"),
          isSheetStarred: () => false, starSheet: async () => {}, fillEmptyQueue: () => false, appendHistory: async () => {}, now: () => Date.now(),
        };
        const t0 = performance.now();
        const r = await window.__importBench.migrateLegacyData(targets);
        const t = performance.now() - t0;
        if (!r.success || r.sheetsImported !== 200 || r.songsImported !== 50000) throw new Error(JSON.stringify(r));
        return t;`),
      );
      await clean();
      await sleep(2500);
      // The store behind the backup service: the one importSheets the restore calls.
      migration.importSheets.push(
        await run(`const store = window["@infra/backup"].deps.store;
        const t0 = performance.now();
        const r = await store.importSheets(window.__sheets, "append");
        const t = performance.now() - t0;
        if (r.sheetsCount !== 200 || r.songsCount !== 50000) throw new Error(JSON.stringify(r));
        return t;`),
      );
      await clean();
      console.log(
        `  round ${i + 1}: migration ${migration.legacy.at(-1).toFixed(0)} ms, importSheets ${migration.importSheets.at(-1).toFixed(0)} ms`,
      );
    }
    report(
      "legacy migration of 200 sheets / 50,000 songs",
      migration.legacy,
      migration.importSheets,
      "importSheets of the same sheets",
    );
  }
  if (ONLY.has("pages")) {
    // 4. The plugin page with 30 scripts against the settings page.
    for (let n = 1; n <= 30; n++) {
      const r = await run(`return await window["@infra/plugin-manager"].installPluginFromCode(a[0]);`, script(n));
      if (!r.success) throw new Error(JSON.stringify(r));
    }
    await run(
      `${frames} location.hash = "#/plugin-manager"; await until(() => document.querySelectorAll(".p-plugins__row").length === 30); return true;`,
    );
    const pages = { plugins: [], settings: [] };
    const visit = (route, test) =>
      run(
        `${frames}
    location.hash = "#/download"; await frame(); await frame(); await new Promise((r) => setTimeout(r, 300));
    const t0 = performance.now();
    location.hash = a[0];
    return (await until(() => (${test})())) - t0;`,
        route,
      );
    for (let i = 0; i < RUNS; i++) {
      pages.plugins.push(
        await visit("#/plugin-manager", `() => document.querySelectorAll(".p-plugins__row").length === 30`),
      );
      pages.settings.push(await visit("#/setting", `() => document.querySelectorAll(".settings-row").length > 0`));
    }
    report("plugin page with 30 scripts: route change → rows painted", pages.plugins, pages.settings, "settings page");
  }
} finally {
  await runCleanups();
}
