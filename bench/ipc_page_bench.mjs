// Command round trips measured in a real page of the running program (under
// Xvfb, driven by WebKitWebDriver like the end-to-end tests):
//   - 1,000 sequential and 1,000 concurrent trivial commands (p50, p99). The
//     page's clock ticks in whole milliseconds, so the sequential figures are
//     taken per batch of 10 calls (0.1 ms resolution);
//   - fs_read_file of 1 MB and 10 MB, as bytes and as text, with the host's
//     main-loop hold (loop_probe.mjs). File writes: fs_commands_bench.mjs.
// Run: xvfb-run -a dbus-run-session -- node bench/ipc_page_bench.mjs
// (after scripts/build.sh).
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { probeEnv, spread, withHold } from "./loop_probe.mjs";

const sandbox = makeSandbox();
try {
  const probe = probeEnv(sandbox);
  const { driver } = await startDriven(sandbox, { env: probe.env });
  // Some measurements run for many seconds inside one script.
  await driver.manage().setTimeouts({ script: 300_000 });
  const windows = {};
  await waitFor("three windows with the bridge", async () => {
    const handles = await driver.getAllWindowHandles();
    if (handles.length !== 3) return false;
    for (const handle of handles) {
      await driver.switchTo().window(handle);
      const r = await inPage(driver, `return window.__QIRVO_IPC__ ? window.__QIRVO_IPC__.label : null;`);
      if (r.ok && r.v) windows[r.v] = handle;
    }
    return Object.keys(windows).length === 3;
  });
  const run = (body, ...args) => pageValue(driver, body, ...args);
  const statsJs = `
    const stats = (xs) => { const s = [...xs].sort((p, q) => p - q);
      const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
      return { p50: +at(0.5).toFixed(3), p99: +at(0.99).toFixed(3), max: +s[s.length - 1].toFixed(3) }; };`;

  await driver.switchTo().window(windows.main);
  for (const [label, cmd, args] of [
    ["global_context_get (UI)", "global_context_get", {}],
    ["fs_is_file (file queue)", "fs_is_file", { path: "/" }],
    ["unknown name (shell)", "no_such_command", {}],
  ]) {
    const r = await run(
      `${statsJs}
       const ipc = window.__QIRVO_IPC__; const [cmd, args] = a;
       const once = () => ipc.invoke(cmd, args).catch(() => null);
       for (let i = 0; i < 100; i++) await once();
       const seq = []; const seqStart = performance.now();
       for (let i = 0; i < 100; i++) { const t = performance.now(); for (let j = 0; j < 10; j++) await once(); seq.push((performance.now() - t) / 10); }
       const seqMean = (performance.now() - seqStart) / 1000;
       const conc = []; const start = performance.now();
       await Promise.all(Array.from({ length: 1000 }, () => { const t = performance.now(); return once().then(() => conc.push(performance.now() - t)); }));
       const total = performance.now() - start;
       return { sequential: stats(seq), seqMean: +seqMean.toFixed(3), concurrent: stats(conc), concurrentTotalMs: +total.toFixed(1) };`,
      cmd,
      args,
    );
    console.log(
      `${label}: sequential mean ${r.seqMean} ms, per batch of 10: p50 ${r.sequential.p50} ms, p99 ${r.sequential.p99} ms; ` +
        `1000 concurrent p50 ${r.concurrent.p50} ms, p99 ${r.concurrent.p99} ms, all done in ${r.concurrentTotalMs} ms`,
    );
  }

  for (const mb of [1, 10]) {
    const path = join(sandbox.dirs.root, `read-${mb}.bin`);
    writeFileSync(
      path,
      randomBytes(mb * 1048576).map((b) => 32 + (b % 90)),
    ); // ASCII: readable as text too
    for (const encoding of [undefined, "utf-8"]) {
      const holds = [];
      const pages = [];
      for (let i = 0; i < 7; i++) {
        const { result, holdMs } = await withHold(probe.file, () =>
          run(
            `const [path, encoding] = a; const t = performance.now();
             const v = await window.__QIRVO_IPC__.invoke("fs_read_file", encoding ? { path, encoding } : { path });
             return { ms: performance.now() - t, n: v.length };`,
            path,
            encoding,
          ),
        );
        if (result.n !== mb * 1048576) throw new Error("short read");
        holds.push(holdMs);
        pages.push(result.ms);
      }
      const h = spread(holds);
      const p = spread(pages);
      console.log(
        `fs_read_file ${mb} MB as ${encoding ? "text" : "bytes"} (7 runs): page time min/median/max ${p.min}/${p.median}/${p.max} ms; ` +
          `main-loop hold ${h.min}/${h.median}/${h.max} ms`,
      );
    }
  }
} finally {
  await runCleanups();
}
process.exit(0);
