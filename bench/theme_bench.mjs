// Theme packs in the real program, each measure against a baseline taken in
// the same run, interleaved sample by sample so both see the same machine:
// - switch to a curated pack (select → the next painted frame), against
//   浅色 → 纯黑 (built-in packs);
// - switch to a pack with 1 MiB of assets (four font files inlined), against
//   the same 浅色 → 纯黑;
// - exec → first contentful paint with a cached pack, against the default
//   theme (two profiles, started alternately);
// - install of a 4 MiB archive of 40 entries, against fs_read_file +
//   fs_write_file of the same bytes (the archive read, its bytes written
//   once).
// Each line prints min / median / max and the ratio of the medians.
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { stats } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { zipOf } from "../tests/e2e/lib/theme-packs.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const SWITCHES = Number(process.env.QIRVO_BENCH_SWITCHES ?? 15);
const STARTS = Number(process.env.QIRVO_BENCH_RUNS ?? 7);
const INSTALLS = Number(process.env.QIRVO_BENCH_INSTALLS ?? 9);

const service = `const s = window["@infra/themepack"];`;
const paintedFrame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

async function ready(sandbox) {
  const run = await startDriven(sandbox);
  await waitFor(
    "the shell",
    async () =>
      (
        await inPage(
          run.driver,
          `return !!document.querySelector(".l-app-shell .l-sidebar") && !!window["@infra/themepack"]`,
        )
      ).v,
    { timeoutMs: 60_000 },
  );
  await run.driver.manage().setTimeouts({ script: 300_000 });
  return run;
}

// ---- fixtures ---------------------------------------------------------------------

function assetPack(root) {
  const dir = join(root, "assets-pack");
  mkdirSync(join(dir, "fonts"), { recursive: true });
  let css = ":root { --color-bg-base: rgb(30, 34, 52); --color-fill-brand: rgb(240, 180, 90); }\n";
  for (let i = 0; i < 4; i++) {
    writeFileSync(join(dir, "fonts", `f${i}.woff2`), randomBytes(256 * 1024));
    css += `@font-face { font-family: "bench-${i}"; src: url(@/fonts/f${i}.woff2) format("woff2"); }\n`;
  }
  writeFileSync(join(dir, "config.json"), JSON.stringify({ name: "Bench assets" }));
  writeFileSync(join(dir, "index.css"), css);
  return dir;
}

function bigArchive(root) {
  const files = {
    "config.json": JSON.stringify({ name: "Bench archive" }),
    "index.css": ":root { --color-bg-base: rgb(40, 40, 60); }",
  };
  // 38 more entries: 4 MiB in all, random (so deflate cannot shrink them).
  const each = Math.floor((4 * 1024 * 1024) / 38);
  for (let i = 0; i < 38; i++) files[`assets/part-${String(i).padStart(2, "0")}.bin`] = randomBytes(each);
  const path = join(root, "bench.mftheme");
  writeFileSync(path, zipOf(files));
  return path;
}

// ---- measures ---------------------------------------------------------------------

async function switches(root) {
  const sandbox = makeSandbox();
  const { driver } = await ready(sandbox);
  const res = await pageValue(driver, `return globalContext.appPath.res`);
  const [curated, assets, light, black] = await pageValue(
    driver,
    `${service}
    const curated = await s.installThemePackFromDirectory(a[0]);
    const assets = await s.installThemePackFromDirectory(a[1]);
    const all = await s.loadAllThemePacks();
    return [curated, assets, all.find((p) => p.path === "builtin-theme://light"), all.find((p) => p.path === "builtin-theme://pure-black")];`,
    `${res}/theme-store/curated/dravik-aurora-dark`,
    assetPack(root),
  );
  const timed = (from, to) =>
    pageValue(
      driver,
      `${service} await s.selectTheme(a[0]); ${paintedFrame}
      const t0 = performance.now(); await s.selectTheme(a[1]); ${paintedFrame} return performance.now() - t0;`,
      from,
      to,
    );
  const out = { builtin: [], curated: [], assets: [] };
  await timed(light, black); // warm-up
  for (let i = 0; i < SWITCHES; i++) {
    out.builtin.push(await timed(light, black));
    out.curated.push(await timed(light, curated));
    out.assets.push(await timed(light, assets));
  }
  await runCleanups();
  return out;
}

// A profile with the pack chosen (its look cached), and one with the default theme.
async function profiles() {
  const plain = makeSandbox();
  const cached = makeSandbox();
  for (const sandbox of [plain, cached]) {
    const run = await ready(sandbox);
    if (sandbox === cached) {
      const res = await pageValue(run.driver, `return globalContext.appPath.res`);
      await pageValue(
        run.driver,
        `${service} await s.selectTheme(await s.installThemePackFromDirectory(a[0])); return true;`,
        `${res}/theme-store/curated/dravik-aurora-dark`,
      );
    }
    await run.stop();
  }
  return { plain, cached };
}

async function firstPaint(sandbox) {
  const { driver, program, stop } = await startDriven(sandbox);
  const at = await waitFor(
    "the first contentful paint",
    async () => {
      const r = await inPage(
        driver,
        `const p = performance.getEntriesByName("first-contentful-paint")[0]; return p ? performance.timeOrigin + p.startTime : 0;`,
      );
      return r.ok && r.v;
    },
    { timeoutMs: 60_000 },
  );
  const look = (await inPage(driver, `return getComputedStyle(document.body).backgroundColor`)).v;
  await stop();
  return { ms: at - program.startedAt, look };
}

async function starts() {
  const { plain, cached } = await profiles();
  const out = { plain: [], cached: [], looks: new Set() };
  await firstPaint(plain); // warm-up
  for (let i = 0; i < STARTS; i++) {
    out.plain.push((await firstPaint(plain)).ms);
    const c = await firstPaint(cached);
    out.cached.push(c.ms);
    out.looks.add(c.look);
  }
  await runCleanups();
  return out;
}

async function installs(root) {
  const sandbox = makeSandbox();
  const { driver } = await ready(sandbox);
  const archive = bigArchive(root);
  const copy = join(root, "copy.bin");
  const install = () =>
    pageValue(
      driver,
      `${service} const t0 = performance.now(); const p = await s.installThemePack(a[0]); const ms = performance.now() - t0;
      if (!p) throw new Error("install failed"); await s.uninstallThemePack(p); return ms;`,
      archive,
    );
  const readWrite = () =>
    pageValue(
      driver,
      `const ipc = window.__QIRVO_IPC__; const t0 = performance.now();
      const bytes = await ipc.invoke("fs_read_file", { path: a[0] });
      await ipc.invoke("fs_write_file", { path: a[1], content: Array.from(bytes), isBinary: true });
      return performance.now() - t0;`,
      archive,
      copy,
    );
  await install(); // warm-up
  await readWrite();
  const out = { install: [], readWrite: [] };
  for (let i = 0; i < INSTALLS; i++) {
    out.readWrite.push(await readWrite());
    out.install.push(await install());
  }
  await runCleanups();
  return out;
}

// ---- report -----------------------------------------------------------------------

const line = (label, values) => {
  const s = stats(values);
  return { label, ...Object.fromEntries(Object.entries(s).map(([k, v]) => [k, Number(v.toFixed(1))])) };
};
const show = (measure, baseline, aim) => {
  const ratio = stats(measure.values).median / stats(baseline.values).median;
  for (const { label, values } of [baseline, measure]) {
    const s = line(label, values);
    console.log(`${s.label.padEnd(44)} min ${s.min} ms, median ${s.median} ms, max ${s.max} ms`);
  }
  console.log(`  ratio of medians ${ratio.toFixed(2)} (aim ≤ ${aim})\n`);
  return {
    measure: line(measure.label, measure.values),
    baseline: line(baseline.label, baseline.values),
    ratio: Number(ratio.toFixed(3)),
    aim,
  };
};

const root = mkdtempSync(join(tmpdir(), "qirvo-theme-bench-"));
const s = await switches(root);
const p = await starts();
const i = await installs(root);
const summary = {
  curatedSwitch: show(
    { label: "select curated pack → frame", values: s.curated },
    { label: "select 浅色 → 纯黑 → frame", values: s.builtin },
    1.2,
  ),
  assetSwitch: show(
    { label: "select 1 MiB-asset pack → frame", values: s.assets },
    { label: "select 浅色 → 纯黑 → frame", values: s.builtin },
    3,
  ),
  firstPaint: show(
    { label: "exec → first paint, cached pack", values: p.cached },
    { label: "exec → first paint, default theme", values: p.plain },
    1.05,
  ),
  install: show(
    { label: "install 4 MiB / 40 entries", values: i.install },
    { label: "fs_read_file + fs_write_file", values: i.readWrite },
    1.5,
  ),
  cachedLooks: [...p.looks],
};
console.log(JSON.stringify({ cachedLooks: summary.cachedLooks }));
await runCleanups();
rmSync(root, { recursive: true, force: true });
const results = join(resolve(here), "results");
mkdirSync(results, { recursive: true });
writeFileSync(
  join(results, "theme.json"),
  JSON.stringify(
    { summary, samples: { switches: s, starts: { plain: p.plain, cached: p.cached }, installs: i } },
    null,
    2,
  ),
);
