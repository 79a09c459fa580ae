// Command round trips measured in a real page of the running program (under
// Xvfb, driven by WebKitWebDriver like the end-to-end tests):
//   - 1,000 sequential and 1,000 concurrent trivial commands (p50, p99);
//   - fs_read_file of 1 MB and 10 MB without encoding;
//   - how long the GTK main loop stalls while fs_write_file writes a 30 MB
//     document: another window pings the host every 2 ms meanwhile, and the
//     longest ping bounds the stall. The three windows share one web
//     process, so a ping also waits for the calling page's own work; the
//     control line shows that share alone.
// Run: xvfb-run -a dbus-run-session -- node bench/ipc_page_bench.mjs
// (after scripts/build.sh).
import { join } from "node:path";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";

const sandbox = makeSandbox();
try {
  const { driver } = await startDriven(sandbox);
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
  const run = async (body, ...args) => {
    const r = await inPage(driver, body, ...args);
    if (!r.ok) throw new Error(r.e);
    return r.v;
  };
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
       for (let i = 0; i < 1000; i++) { const t = performance.now(); await once(); seq.push(performance.now() - t); }
       const seqMean = (performance.now() - seqStart) / 1000;
       const conc = []; const start = performance.now();
       await Promise.all(Array.from({ length: 1000 }, () => { const t = performance.now(); return once().then(() => conc.push(performance.now() - t)); }));
       const total = performance.now() - start;
       return { sequential: stats(seq), seqMean: +seqMean.toFixed(3), concurrent: stats(conc), concurrentTotalMs: +total.toFixed(1) };`,
      cmd,
      args,
    );
    // The page's clock ticks in whole milliseconds: the mean comes from the
    // time of all 1,000 calls together.
    console.log(`${label}: sequential mean ${r.seqMean} ms, p50 ${r.sequential.p50} ms, p99 ${r.sequential.p99} ms (1 ms clock); ` +
      `1000 concurrent p50 ${r.concurrent.p50} ms, p99 ${r.concurrent.p99} ms, all done in ${r.concurrentTotalMs} ms`);
  }

  for (const mb of [1, 10]) {
    const path = join(sandbox.dirs.root, `read-${mb}.bin`);
    await run(
      `const [path, mb] = a; const bytes = new Array(mb * 1048576);
       for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31) & 255;
       await window.__QIRVO_IPC__.invoke("fs_write_file", { path, content: bytes, isBinary: true }); return true;`,
      path,
      mb,
    );
    const r = await run(
      `${statsJs} const [path] = a; const xs = []; let n = 0;
       for (let i = 0; i < 5; i++) { const t = performance.now(); const v = await window.__QIRVO_IPC__.invoke("fs_read_file", { path }); xs.push(performance.now() - t); n = v.length; }
       // What the page alone spends turning the answer's text into an array.
       const text = "[" + Array.from({ length: n }, (_, i) => (i * 31) & 255).join(",") + "]";
       const p = performance.now(); JSON.parse(text); const parseMs = performance.now() - p;
       return { ...stats(xs), n, parseMs: +parseMs.toFixed(1), textMb: +(text.length / 1048576).toFixed(1) };`,
      path,
    );
    console.log(`fs_read_file ${mb} MB as bytes: p50 ${r.p50} ms, max ${r.max} ms ` +
      `(answer ${r.textMb} MB of JSON text; JSON.parse of it in the page alone ${r.parseMs} ms)`);
  }

  // The stall: the lyric window pings with a trivial UI command back to back
  // while the main window writes 30 MB.
  const ping = `window.__ping = { stop: false, xs: [] };
    (async () => { const ipc = window.__QIRVO_IPC__;
      while (!window.__ping.stop) { const t = performance.now(); await ipc.invoke("global_context_get");
        window.__ping.xs.push(performance.now() - t); await new Promise((r) => setTimeout(r, 2)); } })();
    return true;`;
  const pong = `${statsJs} window.__ping.stop = true; await new Promise((r) => setTimeout(r, 50));
    return { ...stats(window.__ping.xs), n: window.__ping.xs.length };`;
  // The document is built beforehand: making it is the page's own work, and
  // all three windows share one web process, so a ping in flight would wait
  // for it too.
  await driver.switchTo().window(windows.main);
  const mb = await run(
    `window.__doc = JSON.stringify({ songs: Array.from({ length: 250000 }, (_, i) => ({ id: i, title: "歌曲 title " + i, artist: "artist\\"" + i, album: "album " + i, artwork: "https://example.com/a/" + i + ".jpg" })) }).slice(0, 30 * 1048576);
     return +(window.__doc.length / 1048576).toFixed(1);`,
  );
  const write = async () => {
    await driver.switchTo().window(windows.main);
    return run(
      `const [path] = a; const t = performance.now();
       await window.__QIRVO_IPC__.invoke("fs_write_file", { path, content: window.__doc, isBinary: false });
       return +(performance.now() - t).toFixed(1);`,
      join(sandbox.dirs.root, "doc.json"),
    );
  };
  // What the shared web process alone spends on such a call: serialising the
  // arguments and encoding them as UTF-8, with no call made.
  const pageOnly = async () => {
    await driver.switchTo().window(windows.main);
    return run(
      `const t = performance.now();
       const text = JSON.stringify({ path: "/x", content: window.__doc, isBinary: false });
       new TextEncoder().encode(text);
       return +(performance.now() - t).toFixed(1);`,
    );
  };
  const pinged = async (work) => {
    await driver.switchTo().window(windows.lyric);
    await run(ping);
    const result = await work();
    await driver.switchTo().window(windows.lyric);
    return { result, pings: await run(pong) };
  };
  const idle = await pinged(() => new Promise((r) => setTimeout(r, 1000)));
  const busy = await pinged(write);
  const control = await pinged(pageOnly);
  console.log(`fs_write_file ${mb} MB text: round trip ${busy.result} ms`);
  console.log(`  pinged from the lyric window: idle p50 ${idle.pings.p50} ms max ${idle.pings.max} ms (${idle.pings.n} pings); ` +
    `during the write p50 ${busy.pings.p50} ms, longest ${busy.pings.max} ms (${busy.pings.n} pings)`);
  console.log(`  control, the page's own share (stringify + UTF-8 of the same arguments, no call; ${control.result} ms): ` +
    `pings p50 ${control.pings.p50} ms, longest ${control.pings.max} ms (${control.pings.n} pings)`);
} finally {
  await runCleanups();
}
process.exit(0);
