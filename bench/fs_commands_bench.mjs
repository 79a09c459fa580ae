// File commands in the real program (under Xvfb, driven by WebKitWebDriver
// like the end-to-end tests), in paired rounds: fs_read_file of 10 MB as
// bytes and fs_write_file of a 30 MB text, each followed by its baseline, an
// idle stretch of the same length (what the machine alone costs the loop).
// For each: how long the host's GTK main loop was held (from the host's own
// side, see loop_probe.mjs), the page's time for the call, and the main
// thread's own CPU time and its wait for a CPU (runnable, not running) over
// the call, from the kernel's schedstat: on a busy machine the longest hold
// is mostly that wait, which the program does not decide.
// Run: bench/fs-commands.sh
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (7).
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { probeEnv, spread, withHold } from "./loop_probe.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 7);
const sandbox = makeSandbox();
try {
  const probe = probeEnv(sandbox);
  const { driver, programPid } = await startDriven(sandbox, { env: probe.env });
  // The main thread's time on a CPU and waiting for one, in ms.
  const sched = () => {
    const [cpu, wait] = readFileSync(`/proc/${programPid}/task/${programPid}/schedstat`, "utf8").split(" ").map(Number);
    return { cpu: cpu / 1e6, wait: wait / 1e6 };
  };
  const withSched = async (work) => {
    const before = sched();
    const out = await work();
    const after = sched();
    return { ...out, cpu: after.cpu - before.cpu, wait: after.wait - before.wait };
  };
  await driver.manage().setTimeouts({ script: 300_000 });
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  const run = (body, ...args) => pageValue(driver, body, ...args);
  const binary = join(sandbox.dirs.root, "read-10mb.bin");
  writeFileSync(binary, randomBytes(10 * 1048576));
  const written = join(sandbox.dirs.root, "doc.json");
  // The document is made beforehand: making it is the page's own work.
  const mb = await run(
    `window.__doc = JSON.stringify({ songs: Array.from({ length: 250000 }, (_, i) => ({ id: i, title: "歌曲 title " + i, artist: "artist\\"" + i, album: "album " + i, artwork: "https://example.com/a/" + i + ".jpg" })) }).slice(0, 30 * 1048576);
     return +(window.__doc.length / 1048576).toFixed(1);`,
  );
  const timed = (call) =>
    `const [path] = a; const t = performance.now(); const v = await ${call}; return { ms: performance.now() - t, size: v === null ? 0 : v.length };`;
  const cases = [
    ["fs_read_file 10 MB as bytes", timed(`window.__QIRVO_IPC__.invoke("fs_read_file", { path })`), binary],
    [
      `fs_write_file ${mb} MB text`,
      timed(
        `window.__QIRVO_IPC__.invoke("fs_write_file", { path, content: window.__doc, isBinary: false }).then(() => null)`,
      ),
      written,
    ],
  ];
  const idle = `await new Promise((r) => setTimeout(r, a[0])); return true;`;
  const figures = cases.map(() => ({ hold: [], idle: [], page: [], cpu: [], wait: [], idleCpu: [], idleWait: [] }));
  for (let round = 0; round < RUNS; round++) {
    for (const [i, [, body, path]] of cases.entries()) {
      const { result, holdMs, cpu, wait } = await withSched(() => withHold(probe.file, () => run(body, path)));
      if (i === 0 && result.size !== 10 * 1048576) throw new Error("short read: " + result.size);
      figures[i].hold.push(holdMs);
      figures[i].page.push(result.ms);
      figures[i].cpu.push(cpu);
      figures[i].wait.push(wait);
      const quiet = await withSched(() => withHold(probe.file, () => run(idle, Math.round(result.ms))));
      figures[i].idle.push(quiet.holdMs);
      figures[i].idleCpu.push(quiet.cpu);
      figures[i].idleWait.push(quiet.wait);
    }
  }
  for (const [i, [label]] of cases.entries()) {
    const hold = spread(figures[i].hold);
    const base = spread(figures[i].idle);
    console.log(
      `${label} (${RUNS} rounds): main-loop hold min/median/max ${hold.min}/${hold.median}/${hold.max} ms; ` +
        `idle baseline of the same length ${base.min}/${base.median}/${base.max} ms; page time ${Object.values(spread(figures[i].page)).join("/")} ms; ` +
        `main thread on a CPU ${Object.values(spread(figures[i].cpu)).join("/")} ms (idle ${Object.values(spread(figures[i].idleCpu)).join("/")}), ` +
        `waiting for one ${Object.values(spread(figures[i].wait)).join("/")} ms (idle ${Object.values(spread(figures[i].idleWait)).join("/")})`,
    );
  }
  console.log("(the probe notes gaps above 2 ms: a hold of 2 means no gap longer than that)");
  console.log(`load average at the end: ${(await import("node:os")).loadavg()[0].toFixed(1)}`);
} finally {
  await runCleanups();
}
process.exit(0);
