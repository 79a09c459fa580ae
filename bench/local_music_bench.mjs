// Local music figures in the real program (paired rounds against a baseline
// measured in the same run; min / median / max over the rounds):
//  1. local_scan_dir over 100,000 files in 1,000 folders, warm cache, against
//     `find` with the same filters; the page's longest event-loop stall while
//     the scan runs (the command runs on the file-work queue).
//  2. The first scan of 10,000 real audio files end to end (scan, diff, parse,
//     save) through "@infra/local-music", against a bare TagLib FileRef loop
//     over the same files (bench/taglib_fileref_bench) as the ceiling.
//  3. write_audio_meta of a 50 MB FLAC with a 500 KB cover (served on
//     loopback) against `cp` of the same file.
// Run: xvfb-run -a dbus-run-session -- node bench/local_music_bench.mjs
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { stats } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FILEREF = resolve(here, "../build/bench/taglib_fileref_bench");
const ROUNDS = Number(process.env.ROUNDS ?? 5);
// PARTS=3 runs only the third figure, PARTS=1,2 the first two.
const PARTS = new Set((process.env.PARTS ?? "1,2,3").split(",").map(Number));
const EXT = [".mp3", ".mp4", ".m4s", ".m4a", ".flac", ".wav", ".ogg", ".aac", ".wma", ".ape", ".opus"];

const fmt = (o) => `min ${o.min.toFixed(1)} / median ${o.median.toFixed(1)} / max ${o.max.toFixed(1)}`;
const run = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
  return r.stdout;
};
const timed = (fn) => {
  const t0 = process.hrtime.bigint();
  const out = fn();
  return [Number(process.hrtime.bigint() - t0) / 1e6, out];
};

const root = mkdtempSync(join(tmpdir(), "qirvo-local-bench-"));
try {
  const { driver } = await startDriven(makeSandbox());
  await waitFor(
    "the local music service",
    async () => (await inPage(driver, `return !!window["@infra/local-music"];`)).v,
    { timeoutMs: 30_000 },
  );

  // 1. the walk
  if (PARTS.has(1)) {
    const tree = join(root, "tree");
    for (let d = 0; d < 1000; d++) {
      const folder = join(tree, `a${d % 10}`, `b${d}`);
      mkdirSync(folder, { recursive: true });
      for (let f = 0; f < 100; f++) writeFileSync(join(folder, `s${f}${f % 5 === 0 ? ".txt" : ".mp3"}`), "");
    }
    const findArgs = [tree, "-type", "f", "("];
    EXT.forEach((e, i) => findArgs.push(...(i ? ["-o"] : []), "-iname", "*" + e));
    findArgs.push(")", "-printf", "%p %s %T@\\n");
    run("find", findArgs); // warm the cache
    const scan = [],
      find = [],
      ratio = [],
      stall = [];
    let count = 0;
    for (let r = 0; r < ROUNDS; r++) {
      const page = await inPage(
        driver,
        `
      let last = performance.now(), maxStall = 0, running = true;
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { const now = performance.now(); maxStall = Math.max(maxStall, now - last); last = now; if (running) ch.port2.postMessage(0); };
      ch.port2.postMessage(0);
      await new Promise((res) => setTimeout(res, 20));
      maxStall = 0;
      const t0 = performance.now();
      const files = await window.__QIRVO_IPC__.invoke("local_scan_dir", { folderPath: a[0], excludedPaths: [], extensions: a[1] });
      const ms = performance.now() - t0;
      running = false;
      return { ms, count: files.length, maxStall };`,
        tree,
        EXT,
      );
      const [findMs, out] = timed(() => run("find", findArgs));
      scan.push(page.v.ms);
      find.push(findMs);
      ratio.push(page.v.ms / findMs);
      stall.push(page.v.maxStall);
      count = page.v.count;
      if (out.trim().split("\n").length !== count) throw new Error("find and local_scan_dir disagree");
    }
    console.log(
      `1. local_scan_dir, ${count} of 100,000 files in 1,000 folders (warm): ${fmt(stats(scan))} ms; find: ${fmt(stats(find))} ms; ratio ${fmt(stats(ratio))}; page stall ${fmt(stats(stall))} ms`,
    );
  }

  // 2. the first scan of 10,000 real files
  if (PARTS.has(2)) {
    const one = join(root, "one.mp3");
    run("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "sine=duration=1",
      "-c:a",
      "libmp3lame",
      "-metadata",
      "title=Bench",
      "-metadata",
      "artist=A",
      one,
    ]);
    const first = [],
      ceiling = [],
      firstRatio = [];
    for (let r = 0; r < Math.min(ROUNDS, 3); r++) {
      const lib = join(root, `lib${r}`);
      for (let d = 0; d < 100; d++) {
        mkdirSync(join(lib, `f${d}`), { recursive: true });
        for (let f = 0; f < 100; f++) copyFileSync(one, join(lib, `f${d}`, `song ${f}.mp3`));
      }
      run("find", [lib, "-type", "f", "-name", "*.mp3", "-exec", "cat", "{}", "+", "-fprint", "/dev/null"]); // warm
      // Started in one script and polled: a slow machine may take longer than
      // WebDriver's script time-out.
      await inPage(
        driver,
        `
      window.__firstScan = null;
      const t0 = performance.now();
      window["@infra/local-music"].syncScanFolders([a[0]]).then((result) => {
        window.__firstScan = { ms: performance.now() - t0, added: result.added };
      });
      return true;`,
        lib,
      );
      const page = await waitFor(
        "the first scan",
        async () => {
          const r = await inPage(driver, `return window.__firstScan;`);
          return r.v && r;
        },
        { timeoutMs: 300_000, intervalMs: 100 },
      );
      if (page.v.added !== 10000) throw new Error("first scan added " + page.v.added);
      const [refMs] = timed(() => run(FILEREF, [lib]));
      first.push(page.v.ms);
      ceiling.push(refMs);
      firstRatio.push(page.v.ms / refMs);
      await inPage(driver, `return await window["@infra/local-music"].syncScanFolders([]);`);
      rmSync(lib, { recursive: true, force: true });
    }
    const rate = stats(first.map((ms) => 10000 / (ms / 1000)));
    console.log(
      `2. first scan of 10,000 files end to end: ${fmt(stats(first))} ms (${fmt(rate)} files/s); bare FileRef loop: ${fmt(stats(ceiling))} ms; ratio ${fmt(stats(firstRatio))}`,
    );
  }

  // 3. tag write of a 50 MB FLAC with a 500 KB cover; the write is flushed to
  // disk, so `cp` followed by `sync` of the copy is measured as well
  if (PARTS.has(3)) {
    const flac = join(root, "big.flac");
    run("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "anoisesrc=d=300:c=white:r=44100",
      "-ac",
      "2",
      "-c:a",
      "flac",
      "-compression_level",
      "0",
      flac,
    ]);
    const size = readFileSync(flac).length;
    const cover = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(500 * 1024, 7)]);
    const server = createServer((_, res) => res.writeHead(200, { "Content-Type": "image/jpeg" }).end(cover));
    await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
    const url = `http://127.0.0.1:${server.address().port}/cover.jpg`;
    const write = [],
      cp = [],
      writeRatio = [],
      cpSync = [],
      syncRatio = [];
    for (let r = 0; r < ROUNDS; r++) {
      const target = join(root, `w${r}.flac`);
      copyFileSync(flac, target);
      const page = await inPage(
        driver,
        `
      const t0 = performance.now();
      await window.__QIRVO_IPC__.invoke("write_audio_meta", { filePath: a[0], coverUrl: a[1], lyrics: "[00:01.00]bench" });
      return performance.now() - t0;`,
        target,
        url,
      );
      const [cpMs] = timed(() => run("cp", [flac, join(root, `cp${r}.flac`)]));
      const [cpSyncMs] = timed(() => run("sh", ["-c", 'cp "$0" "$1" && sync "$1"', flac, join(root, `cps${r}.flac`)]));
      write.push(page.v);
      cp.push(cpMs);
      writeRatio.push(page.v / cpMs);
      cpSync.push(cpSyncMs);
      syncRatio.push(page.v / cpSyncMs);
      for (const f of [target, join(root, `cp${r}.flac`), join(root, `cps${r}.flac`)]) rmSync(f);
    }
    server.close();
    console.log(
      `3. write_audio_meta of a ${(size / 1048576).toFixed(0)} MB FLAC + 500 KB cover: ${fmt(stats(write))} ms; cp: ${fmt(stats(cp))} ms; ratio ${fmt(stats(writeRatio))}; cp + sync: ${fmt(stats(cpSync))} ms; ratio ${fmt(stats(syncRatio))}`,
    );
  }
} finally {
  await runCleanups();
  rmSync(root, { recursive: true, force: true });
}
