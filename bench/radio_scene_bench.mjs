// The radio scene in the real program, every figure against a baseline of the
// same run:
// - scene frame (render plus gl.finish, mean of 300 frames; the page clock
//   steps in whole milliseconds) with 220 and 30,000 stations on the globe,
//   against the backdrop alone; in the main window (drawn without
//   accelerated compositing) and in the lyric window (whose web view has the
//   accelerated policy), so both policies are measured side by side;
// - one centre pick among 30,000 stations;
// - the web process's unique memory before and after rebuilding 30,000
//   nodes 20, 40 and 60 times (the heap must stay flat);
// - frames drawn in one second while the window is unmapped (must be none).
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { handleOf, inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { findWindow } from "../tests/e2e/lib/x11.mjs";
import { xdotool } from "../tests/e2e/lib/desktop.mjs";
import { webProcesses } from "./bench-lib.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../web");
const FRAMES = Number(process.env.QIRVO_BENCH_FRAMES ?? 300);
const PICKS = Number(process.env.QIRVO_BENCH_PICKS ?? 200);

async function bundle() {
  const require = createRequire(join(webDir, "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("vite")).href);
  const out = mkdtempSync(join(tmpdir(), "qirvo-radio-scene-bench-"));
  try {
    await build({
      configFile: false,
      logLevel: "error",
      // The entry lies outside the web folder: its packages resolve from there.
      resolve: { alias: { "@": join(webDir, "src"), three: join(webDir, "node_modules/three") } },
      build: {
        outDir: out,
        emptyOutDir: true,
        lib: {
          entry: join(here, "web/radio-scene-bench.ts"),
          formats: ["iife"],
          name: "radioSceneBenchBundle",
          fileName: () => "bench.js",
        },
      },
    });
    return readFileSync(join(out, "bench.js"), "utf8");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

function ussKiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
  return field("Private_Clean") + field("Private_Dirty");
}

const fmt = (n) => (Math.round(n * 100) / 100).toFixed(2);

try {
  const code = await bundle();
  const sandbox = makeSandbox();
  const { driver, programPid } = await startDriven(sandbox);
  await driver.manage().setTimeouts({ script: 600_000 });
  await waitFor(
    "the shell",
    async () =>
      (await inPage(driver, `return !!document.querySelector(".l-app-shell") && !!window["@infra/system-util"]`)).v,
    { timeoutMs: 60_000 },
  );
  const main = await handleOf(driver, "main");
  await pageValue(
    driver,
    `window["@infra/system-util"].window.syncLyricWindow({ enabled: true, alwaysOnTop: false, locked: false }); return true;`,
  );
  await sleep(1500);
  const lyric = await handleOf(driver, "lyric");
  for (const handle of [main, lyric]) {
    await driver.switchTo().window(handle);
    await pageValue(driver, `${code}; return typeof window.radioSceneBench;`);
  }
  const run = (body, ...a) => pageValue(driver, `const b = window.radioSceneBench; ${body}`, ...a);

  const figures = {};
  for (const [label, handle] of [
    ["main (no acceleration)", main],
    ["lyric (accelerated)", lyric],
  ]) {
    await driver.switchTo().window(handle);
    const row = {};
    // Interleaved twice so that both see the same machine.
    for (let round = 0; round < 2; round++) {
      for (const [what, count] of [
        ["backdrop", 0],
        ["220", 220],
        ["30000", 30000],
      ]) {
        await run(`await b.open(a[0], a[1]); return true;`, count, what === "backdrop" ? "backdrop" : "globe");
        const m = await run(`return await b.measure(a[0]);`, FRAMES);
        (row[what] ??= []).push(m.meanMs);
      }
    }
    const mean = (list) => list.reduce((s, v) => s + v, 0) / list.length;
    const base = mean(row.backdrop);
    figures[label] = {
      backdropMs: fmt(base),
      stations220Ms: fmt(mean(row["220"])),
      stations30000Ms: fmt(mean(row["30000"])),
      ratio220: fmt(mean(row["220"]) / base),
      ratio30000: fmt(mean(row["30000"]) / base),
    };
    await run(`b.close(); return true;`);
  }

  await driver.switchTo().window(main);
  await run(`await b.open(30000, "globe"); return true;`);
  figures.pick30000 = await run(`return b.pick(a[0]);`, PICKS);

  const [webPid] = webProcesses(programPid);
  await run(`await b.rebuild(30000, 3); return true;`);
  await sleep(3000);
  // Flat means each further 20 rebuilds add about nothing to the level the
  // first reached (the allocator keeps some freed pages for a while).
  const uss = [ussKiB(webPid)];
  for (let i = 0; i < 3; i++) {
    await run(`await b.rebuild(30000, 20); return true;`);
    await sleep(3000);
    uss.push(ussKiB(webPid));
  }
  figures.gpuObjectsAfter60 = await run(`return b.gpuObjects();`);
  figures.heapUssMiB = {
    before: fmt(uss[0] / 1024),
    after20: fmt(uss[1] / 1024),
    after40: fmt(uss[2] / 1024),
    after60: fmt(uss[3] / 1024),
  };

  const window = findWindow("main", programPid);
  xdotool("windowunmap", window.id);
  await waitFor("the page hidden", async () => (await inPage(driver, `return document.hidden`)).v, {
    timeoutMs: 10_000,
  });
  const hiddenFrom = await run(`return b.renders();`);
  await sleep(1000);
  figures.framesWhileHidden = (await run(`return b.renders();`)) - hiddenFrom;
  xdotool("windowmap", window.id);
  await run(`b.close(); return true;`);

  console.log(JSON.stringify({ frames: FRAMES, ...figures }, null, 2));
} finally {
  await runCleanups();
}
