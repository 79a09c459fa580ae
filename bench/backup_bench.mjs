// Backup and WebDAV sync of a 100,000-song sheet in the real program (under
// Xvfb, driven by WebKitWebDriver) against `rclone serve webdav` on loopback.
// Each figure against a baseline measured in the same round:
//   webdav_put of the backup document    ↔ `curl -T` of the same bytes to the
//                                           same server (`rclone copyto` too)
//   backupToWebDAV                       ↔ the same `curl -T`
//   restoreFromWebDAV (overwrite)        ↔ restoreFromFile of the same document
//   the page's longest task in those     ↔ the page's longest task while the
//                                           store saves the sheet
//   the GTK main loop's hold during the  ↔ its hold during fs_write_file of
//   webdav_put                             the same bytes
//   an idle sync's bytes on the wire     ↔ the document's size
// webdav_put is split with webdav_put_bench (the client's upload without the
// page) and the page's fs_write_file of the same text (the bridge's share).
// Each round runs in a program of its own (a fresh web process), which builds
// the sheet anew; the most memory mappings its web process held are reported
// per round (WebKit's allocator spins for ever at vm.max_map_count).
// Run: xvfb-run -a dbus-run-session -- node bench/backup_bench.mjs
// (after scripts/build.sh). QIRVO_BENCH_RUNS sets the rounds (5);
// QIRVO_BENCH_ROWS=put keeps the webdav_put rows only.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { DAV_PASSWORD, DAV_USER, startGate, startWebDav } from "../tests/e2e/lib/webdav.mjs";
import { SONGS_IN_PAGE, mappingsOf, watchMapLimit, webProcesses } from "./bench-lib.mjs";
import { probeEnv, spread, withHold } from "./loop_probe.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 5);
// QIRVO_BENCH_ROWS=put measures only webdav_put, its baselines and the
// main-loop holds (the other rows are then left out of the table).
const PUT_ONLY = process.env.QIRVO_BENCH_ROWS === "put";
const SONGS = 100_000;

/** Milliseconds of a child process run to its end. */
function timedRun(command, args, env = process.env) {
  const t = performance.now();
  const r = spawnSync(command, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  if (r.status !== 0) throw new Error(`${command} failed: ${r.stderr}`);
  return performance.now() - t;
}

// The page's work timed, with its longest task: a message loop notes the
// longest gap between its turns while the work runs.
const STALL = `window.__timed = async (work) => {
  let last = performance.now(), stall = 0, running = true;
  const ch = new MessageChannel();
  ch.port1.onmessage = () => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; if (running) ch.port2.postMessage(0); };
  ch.port2.postMessage(0);
  const t = performance.now();
  const value = await work();
  const ms = performance.now() - t;
  running = false;
  return { value, ms, stall };
}; return true;`;

// Set once a web process reached the kernel's mapping limit: the run ends there.
let stopping = null;

/**
 * A program of its own for one round (a fresh web process, so no round
 * inherits another's heap): the account set, the 100,000-song sheet built,
 * its backup written to `file` and read into the page as `window.__doc`.
 */
async function startRound(rcloneUrl, file) {
  const sandbox = makeSandbox();
  const probe = probeEnv(sandbox);
  const { driver, programPid, stop } = await startDriven(sandbox, {
    env: { ...probe.env, QIRVO_SECRET_KEY_STORE: "file" },
  });
  // A web process at the kernel's mapping limit never answers again: say so,
  // end it and stop.
  const unwatch = watchMapLimit(programPid, (why) => {
    stopping ??= (async () => {
      console.error("backup bench stopped: " + why);
      for (const pid of webProcesses(programPid)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
      await runCleanups();
      process.exit(2);
    })();
  });
  await driver.manage().setTimeouts({ script: 600_000 });
  await waitFor("the backup service", async () => (await inPage(driver, `return !!window["@infra/backup"];`)).v, {
    timeoutMs: 60_000,
  });
  const run = (body, ...args) => pageValue(driver, body, ...args);
  await run(STALL);
  const account = (url) =>
    run(
      `window["@infra/app-config"].setConfig({"backup.webdav.url": a[0], "backup.webdav.username": a[1], "backup.webdav.password": a[2]});
         await new Promise((r) => setTimeout(r, 100)); return true;`,
      url,
      DAV_USER,
      DAV_PASSWORD,
    );
  await account(rcloneUrl);
  await run(
    `const count = a[0]; const sheets = window["@infra/music-sheet"];
     const sheet = await sheets.createSheet({ title: "大歌单" });
     await sheets.addMusic(sheet.id, ${SONGS_IN_PAGE});
     return true;`,
    SONGS,
  );
  const made = await run(`return (await window["@infra/backup"].backupToFile(a[0])).success;`, file);
  if (!made) throw new Error("backupToFile failed");
  await run(
    `window.__doc = await window.__QIRVO_IPC__.invoke("fs_read_file", { path: a[0], encoding: "utf-8" }); return window.__doc.length;`,
    file,
  );
  const end = async () => {
    unwatch();
    await stop();
  };
  return { run, account, probe, programPid, end };
}

try {
  const rclone = startWebDav("rclone");
  const work = mkdtempSync(join(tmpdir(), "qirvo-backup-bench-"));
  onCleanup(() => rmSync(work, { recursive: true, force: true }));
  const file = join(work, "backup.json");

  const obscured = spawnSync("rclone", ["obscure", DAV_PASSWORD], { encoding: "utf8" }).stdout.trim();
  const rcloneEnv = {
    ...process.env,
    RCLONE_CONFIG_BENCH_TYPE: "webdav",
    RCLONE_CONFIG_BENCH_URL: rclone.url,
    RCLONE_CONFIG_BENCH_USER: DAV_USER,
    RCLONE_CONFIG_BENCH_PASS: obscured,
  };
  const curlPut = () =>
    timedRun("curl", [
      "-sf",
      "-u",
      `${DAV_USER}:${DAV_PASSWORD}`,
      "-T",
      file,
      `${rclone.url}QirvoPlayer/curl.json`,
      "-o",
      "/dev/null",
    ]);

  const f = {
    put: [],
    curl: [],
    rcloneCopy: [],
    backup: [],
    backupStall: [],
    restore: [],
    restoreStall: [],
    fileRestore: [],
    fileRestoreStall: [],
    saveStall: [],
    putHold: [],
    writeHold: [],
    write: [],
    maps: [],
  };
  const pagePut = `return await window.__timed(() => window.__QIRVO_IPC__.invoke("webdav_put",
    { url: a[0], username: a[1], password: a[2], path: "/QirvoPlayer/put.json", content: window.__doc }));`;
  let bytes = 0;
  let idle = null;
  for (let round = 0; round < RUNS; round++) {
    const { run, account, probe, programPid, end } = await startRound(rclone.url, file);
    bytes = statSync(file).size;
    let peakMaps = 0;
    const sampler = setInterval(() => {
      for (const pid of webProcesses(programPid)) peakMaps = Math.max(peakMaps, mappingsOf(pid));
    }, 500);
    const put = await withHold(probe.file, () => run(pagePut, rclone.url, DAV_USER, DAV_PASSWORD));
    f.put.push(put.result.ms);
    f.putHold.push(put.holdMs);
    const write = await withHold(probe.file, () =>
      run(
        `return await window.__timed(() => window.__QIRVO_IPC__.invoke("fs_write_file", { path: a[0], content: window.__doc, isBinary: false }));`,
        join(work, "written.json"),
      ),
    );
    f.writeHold.push(write.holdMs);
    f.write.push(write.result.ms);
    f.curl.push(curlPut());
    f.rcloneCopy.push(
      timedRun(
        "rclone",
        ["copyto", file, "bench:QirvoPlayer/rclone.json", "--config", join(work, "none.conf")],
        rcloneEnv,
      ),
    );

    if (PUT_ONLY) {
      clearInterval(sampler);
      f.maps.push(peakMaps);
      await end();
      continue;
    }
    const backup = await run(`return await window.__timed(() => window["@infra/backup"].backupToWebDAV());`);
    if (!backup.value.success) throw new Error("backupToWebDAV: " + backup.value.error);
    f.backup.push(backup.ms);
    f.backupStall.push(backup.stall);

    // The two restores alternate which goes first, so neither always meets the
    // heap the other left behind.
    const restoreWebDav = async () => {
      const restore = await run(
        `return await window.__timed(() => window["@infra/backup"].restoreFromWebDAV("overwrite"));`,
      );
      if (!(restore.value.songsCount >= SONGS)) throw new Error("restoreFromWebDAV: " + JSON.stringify(restore.value));
      f.restore.push(restore.ms);
      f.restoreStall.push(restore.stall);
    };
    const restoreFile = async () => {
      const fileRestore = await run(
        `return await window.__timed(() => window["@infra/backup"].restoreFromFile(a[0], "overwrite"));`,
        file,
      );
      if (!(fileRestore.value.songsCount >= SONGS))
        throw new Error("restoreFromFile: " + JSON.stringify(fileRestore.value));
      f.fileRestore.push(fileRestore.ms);
      f.fileRestoreStall.push(fileRestore.stall);
    };
    for (const restoreNext of round % 2 === 0 ? [restoreWebDav, restoreFile] : [restoreFile, restoreWebDav])
      await restoreNext();

    // The steps a backup or restore is made of, timed alone.
    const steps = await run(
      `const [url, username, password] = a; const ipc = window.__QIRVO_IPC__;
      const get = await window.__timed(() => ipc.invoke("webdav_get", { url, username, password, path: "/QirvoPlayer/QirvoPlayerBackup.json", withEtag: true }));
      const parse = await window.__timed(async () => JSON.parse(get.value.slice(get.value.indexOf("\\n") + 1)));
      const stringify = await window.__timed(async () => JSON.stringify(parse.value).length);
      return { get: get.ms, getStall: get.stall, parse: parse.ms, stringify: stringify.ms };`,
      rclone.url,
      DAV_USER,
      DAV_PASSWORD,
    );
    for (const k of Object.keys(steps)) (f[k] ??= []).push(steps[k]);

    // The store's save of its document (the big sheet included): one song
    // added to a small sheet, the save follows 400 ms later.
    const id = await run(`return (await window["@infra/music-sheet"].createSheet({ title: "小歌单" })).id;`);
    const save = await run(
      `return await window.__timed(async () => {
        await window["@infra/music-sheet"].addMusic(a[0], [{ platform: "kw", id: "extra", title: "x", artist: "x", album: "x", duration: 1 }]);
        await new Promise((r) => setTimeout(r, 3000));
      });`,
      id,
    );
    f.saveStall.push(save.stall);

    // The idle tick, in the last round: a sync that finds nothing changed on
    // either side, through a relay that counts the bytes of every body.
    if (round === RUNS - 1) {
      const gate = await startGate(rclone.url);
      await account(gate.url);
      const first = await run(`return await window["@infra/backup"].syncWebDAV();`);
      const seen = gate.requests.length;
      const second = await run(`return await window["@infra/backup"].syncWebDAV();`);
      const requests = gate.requests.slice(seen);
      idle = {
        directions: `${first.direction} then ${second.direction}`,
        bytes: requests.reduce((sum, r) => sum + r.bytes, 0),
        calls: requests.map((r) => r.method).join(", "),
      };
    }
    clearInterval(sampler);
    f.maps.push(peakMaps);
    await end();
  }

  // The client's upload alone (no page, no bridge), for the split of webdav_put.
  const native = spawnSync(
    join(import.meta.dirname, "../build/bench/webdav_put_bench"),
    [rclone.url, DAV_USER, file, String(RUNS)],
    { env: { ...process.env, WEBDAV_PASSWORD: DAV_PASSWORD }, encoding: "utf8" },
  ).stdout.trim();

  const show = (xs) => Object.values(spread(xs)).join("/");
  const ratio = (xs, ys) => (spread(xs).median / spread(ys).median).toFixed(2);
  console.log(
    `100,000-song sheet, backup document ${(bytes / 1048576).toFixed(1)} MB, rclone serve webdav on loopback, ${RUNS} rounds, min/median/max ms:`,
  );
  console.log(
    `  webdav_put (page to server)         ${show(f.put)}; curl -T ${show(f.curl)} (×${ratio(f.put, f.curl)} of the median; aim ≤ 1.3); rclone copyto ${show(f.rcloneCopy)}`,
  );
  console.log(
    `    of which the client's upload alone (native, no page) ${native}; the page's fs_write_file of the same text ${show(f.write)}`,
  );
  if (!PUT_ONLY) {
    console.log(
      `  backupToWebDAV                      ${show(f.backup)}; curl -T ×${ratio(f.backup, f.curl)} (aim ≤ 2.5)`,
    );
    console.log(
      `  restoreFromWebDAV (overwrite)       ${show(f.restore)}; restoreFromFile ${show(f.fileRestore)} (×${ratio(f.restore, f.fileRestore)}; aim ≤ 1.3)`,
    );
    console.log(
      `  longest page task: backup ${show(f.backupStall)}, WebDAV restore ${show(f.restoreStall)}, file restore ${show(f.fileRestoreStall)}; ` +
        `the store's save ${show(f.saveStall)} (backup ×${ratio(f.backupStall, f.saveStall)}, restore ×${ratio(f.restoreStall, f.saveStall)}; aim ≤ 1.5)`,
    );
    console.log(
      `    steps alone: webdav_get into the page ${show(f.get)} (longest task ${show(f.getStall)}), JSON.parse of the document ${show(f.parse)}, JSON.stringify ${show(f.stringify)}`,
    );
  }
  console.log(
    `  main-loop hold during webdav_put    ${show(f.putHold)}; during fs_write_file of the bytes ${show(f.writeHold)} (×${ratio(f.putHold, f.writeHold)}; aim ≤ 1.1)`,
  );
  if (!PUT_ONLY)
    console.log(
      `  idle sync (${idle.directions}): ${idle.calls}; ${idle.bytes} bytes of bodies = ${((idle.bytes / bytes) * 100).toFixed(4)} % of the document (aim ≤ 1 %)`,
    );
  console.log(
    `  the web process's memory mappings at most, per round: ${f.maps.join(", ")} (vm.max_map_count ${readFileSync("/proc/sys/vm/max_map_count", "utf8").trim()})`,
  );
  console.log("(the loop probe notes gaps above 2 ms: a hold of 2 means no gap longer than that)");
} catch (error) {
  // Stopped at the mapping limit: the stop ends the run.
  if (stopping) await stopping;
  throw error;
} finally {
  if (!stopping) await runCleanups();
}
process.exit(0);
