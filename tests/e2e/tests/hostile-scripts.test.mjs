// Hostile source scripts in the real program, installed the way a user
// installs any script: they try to take over the built-in local source,
// frame their own requests, answer beyond every limit, loop in WebAssembly
// and spin between calls. Each is refused or ended, and a well-behaved
// script beside them keeps answering.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures } from "../lib/media.mjs";
import { logLines, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";

const fixtures = await import(
  new URL("../../../web/src/features/plugins/testing/fixture-server.mjs", import.meta.url).href
);

const manager = `const m = window["@infra/plugin-manager"];`;
// A call's answer or its failure record, as data.
const callBody = `${manager}
  try { return { v: await m.callPluginMethod({ hash: a[0], method: "getMediaSource", args: [{ platform: a[1], id: a[2], title: "t", artist: "a", album: "", duration: null, artwork: null, ...(a[3] ?? {}) }, "standard"], timeoutMs: a[4] ?? 20000 }) }; }
  catch (e) { return { failure: e.failure ?? { error: String(e && e.message) } }; }`;

async function started(server, env = {}) {
  const sandbox = makeSandbox();
  const { driver, programPid, stop } = await startDriven(sandbox, {
    env: { ...servicesEnv(sandbox, { loopback: [`127.0.0.1:${server.port}`] }), ...env },
  });
  await driver.manage().setTimeouts({ script: 120_000 });
  await waitFor("the plugin manager", async () => pageValue(driver, `return !!window["@infra/plugin-manager"];`));
  return { sandbox, driver, programPid, stop };
}

/** Installs our fixture scripts from their text; answers {platform: hash} of every delegate. */
async function install(driver, ...codes) {
  return pageValue(
    driver,
    `${manager}
    const results = [];
    for (const code of a) results.push(await m.installPluginFromCode(code));
    if (results.some((r) => !r.success)) throw new Error(JSON.stringify(results));
    return Object.fromEntries((await m.getAllPlugins()).map((d) => [d.platform, d.hash]));`,
    ...codes,
  );
}

const call = (driver, hash, platform, id, extra, timeoutMs) =>
  pageValue(driver, callBody, hash, platform, id, extra, timeoutMs);

// The plugin diagnostics of the log, as {sourceHash, event}.
const pluginEvents = (sandbox) =>
  logLines(sandbox)
    .filter((l) => l.messages?.[0] === "[lx-plugin]")
    .map((l) => JSON.parse(l.messages[1]))
    .filter((r) => r.sourceHash);

// The largest resident size (MiB) among the program's web processes.
function webProcessMb(pid) {
  let largest = 0;
  const walk = (p) => {
    try {
      for (const t of readdirSync(`/proc/${p}/task`)) {
        for (const c of readFileSync(`/proc/${p}/task/${t}/children`, "utf8").split(/\s+/).filter(Boolean)) {
          if (readFileSync(`/proc/${c}/comm`, "utf8").startsWith("WebKitWebProces")) {
            const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${c}/status`, "utf8"))?.[1] ?? 0);
            largest = Math.max(largest, Math.floor(kb / 1024));
          }
          walk(c);
        }
      }
    } catch {
      /* a process ended meanwhile */
    }
  };
  walk(pid);
  return largest;
}

// Every thread of the program and its descendant processes with its CPU
// time in clock ticks (utime + stime).
function threadTimes(pid) {
  const out = new Map();
  const walk = (p) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      return;
    }
    for (const t of tasks) {
      try {
        const stat = readFileSync(`/proc/${p}/task/${t}/stat`, "utf8");
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        out.set(`${p}/${t} ${stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))}`, Number(f[11]) + Number(f[12]));
        for (const c of readFileSync(`/proc/${p}/task/${t}/children`, "utf8").split(/\s+/).filter(Boolean)) walk(c);
      } catch {
        /* the thread ended meanwhile */
      }
    }
  };
  walk(pid);
  return out;
}

/** The threads that used more than `ticks` of CPU over `ms` (a spinning thread uses all of it). */
async function busyThreads(pid, ms = 3000, ticks = 100) {
  const before = threadTimes(pid);
  await new Promise((r) => setTimeout(r, ms));
  const after = threadTimes(pid);
  return [...after]
    .filter(([k, v]) => before.has(k) && v - before.get(k) > ticks)
    .map(([k, v]) => `${k}: +${v - before.get(k)}`);
}

test(
  "a script can neither take over the local source nor receive a local song or a file path",
  async () => {
    const server = await fixtures.startFixtureServer();
    const media = makeAudioFixtures(10);
    try {
      const { driver } = await started(server);
      const hashes = await install(driver, fixtures.sampleScript("takeover-source.js", server.origin));
      // The source under the local key is dropped; its other source stays.
      const listed = await pageValue(
        driver,
        `${manager} return (await m.getAllPlugins()).map((d) => [d.platform, d.lxSourceKey ?? null, d.hash]);`,
      );
      assert.deepEqual(
        listed.map(([p, k]) => [p, k]),
        [
          ["本地", null],
          ["接管酷我", "kw"],
        ],
      );
      assert.equal(hashes["本地"], "本地", "the built-in entry keeps the local platform");

      // Playing a local song: the built-in source answers, the script is never asked.
      await waitFor("the player", async () => pageValue(driver, `return !!window.__qirvoAutomation;`), {
        timeoutMs: 20_000,
      });
      const song = {
        platform: "本地",
        id: "local-1",
        title: "Tone",
        artist: "Qirvo",
        album: "",
        duration: 10,
        artwork: null,
        localPath: join(media, "tone.mp3"),
      };
      await pageValue(driver, `await window.__qirvoAutomation.player.playMusicWithReplaceQueue(a[0]); return true;`, [
        song,
      ]);
      await waitFor(
        "the local song playing",
        async () => {
          const s = await pageValue(driver, `return window.__qirvoAutomation.state();`);
          return s.currentMusic?.id === "local-1" && s.playerState === 1 && s.progress.currentTime > 0.2;
        },
        { timeoutMs: 20_000, intervalMs: 200 },
      );
      // Addressed to the script directly, a local song is refused before the worker.
      assert.deepEqual(await call(driver, hashes["接管酷我"], "本地", "local-2", { localPath: song.localPath }), {
        failure: { code: "invalid-request" },
      });
      // By platform name, the built-in source answers.
      const byName = await pageValue(
        driver,
        `${manager} return m.callPluginMethod({ platform: "本地", method: "getMediaSource", args: [a[0], "standard"] });`,
        song,
      );
      assert.match(byName.url, /^asset:\/\/localhost\//);

      // A downloaded song of the script's own catalogue reaches it without its path.
      const own = await call(driver, hashes["接管酷我"], "接管酷我", "kw-1", {
        localPath: "/home/user/Music/secret.mp3",
        raw: { localPath: "/home/user/x.mp3" },
      });
      assert.equal(own.v.url, `${server.origin}/audio/tone.mp3?taken`);
      const seen = server.requests.filter((p) => p.startsWith("/seen"));
      assert.deepEqual(seen, ["/seen?source=kw&id=kw-1&path="], "the script saw only its own song, without a path");
    } finally {
      await server.close();
    }
  },
  { timeoutMs: 120_000 },
);

test(
  "a script cannot frame its own requests: the server reads one request per call",
  async () => {
    const server = await fixtures.startFixtureServer();
    try {
      const { driver } = await started(server);
      const hashes = await install(driver, fixtures.sampleScript("framing-source.js", server.origin));
      for (const id of ["content-length", "chunked"]) {
        const answer = await call(driver, hashes["夹带酷我"], "夹带酷我", id);
        assert.equal(answer.v?.url, `${server.origin}/audio/tone.mp3?status=200`, `${id}: ${JSON.stringify(answer)}`);
      }
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(
        server.requests.filter((p) => !p.startsWith("/echo")),
        [],
        "no smuggled request reached the server",
      );
      assert.equal(server.requests.length, 2);
    } finally {
      await server.close();
    }
  },
  { timeoutMs: 90_000 },
);

test(
  "answers beyond their limits fail their call, a WebAssembly loop cannot start, and a looping worker really ends",
  async () => {
    const server = await fixtures.startFixtureServer();
    try {
      const { sandbox, driver, programPid } = await started(server);
      const hashes = await install(
        driver,
        fixtures.sampleScript("good-source.js", server.origin),
        fixtures.sampleScript("oversized-source.js", server.origin),
      );
      const hash = hashes["超限酷我"];
      for (const id of ["long-address", "huge-answer"]) {
        assert.deepEqual(await call(driver, hash, "超限酷我", id), { failure: { code: "response-too-large" } }, id);
      }
      assert.deepEqual(await call(driver, hash, "超限酷我", "fine"), {
        v: { url: "https://results.invalid/plain", headers: null, userAgent: null, quality: "standard" },
      });

      // A loop in WebAssembly: the script has none to start (a worker's end
      // could not stop it), so the call fails and no thread spins.
      assert.deepEqual(await busyThreads(programPid, 1000), [], "nothing spins before the loop");
      assert.deepEqual(await call(driver, hash, "超限酷我", "wasm-loop", {}, 1000), {
        failure: { code: "script-error" },
      });
      assert.deepEqual(await busyThreads(programPid, 1000), [], "nothing spins after the call");
      // An endless loop in script code: the call runs out of time, the worker
      // is ended and its thread stops using the CPU.
      assert.deepEqual(await call(driver, hash, "超限酷我", "js-loop", {}, 1000), { failure: { code: "timeout" } });
      const sourceHash = hash.split(":")[0];
      await waitFor(
        "the looping worker ended",
        async () => pluginEvents(sandbox).some((r) => r.sourceHash === sourceHash && r.event === "worker-unresponsive"),
        { timeoutMs: 30_000, intervalMs: 250 },
      );
      await waitFor("its thread gone quiet", async () => (await busyThreads(programPid)).length === 0, {
        timeoutMs: 20_000,
        intervalMs: 0,
      });
      const good = await call(driver, hashes["测试酷我"], "测试酷我", "song-1");
      assert.equal(good.v?.url, `${server.origin}/audio/tone.mp3?q=320k`, "the other script still answers");
      // The next call starts the ended worker again: nobody has to install the script again.
      assert.deepEqual(await call(driver, hash, "超限酷我", "fine"), {
        v: { url: "https://results.invalid/plain", headers: null, userAgent: null, quality: "standard" },
      });
      assert.ok(pluginEvents(sandbox).some((r) => r.sourceHash === sourceHash && r.event === "worker-restarted"));
    } finally {
      await server.close();
    }
  },
  { timeoutMs: 150_000 },
);

test(
  "scripts that spin between calls are ended on their own, the others go on",
  async () => {
    const server = await fixtures.startFixtureServer();
    try {
      const { sandbox, driver, programPid } = await started(server);
      const hashes = await install(
        driver,
        fixtures.sampleScript("good-source.js", server.origin),
        fixtures.sampleScript("spinning-source.js", server.origin, "microtask"),
        fixtures.sampleScript("spinning-source.js", server.origin, "interval"),
        fixtures.sampleScript("spinning-source.js", server.origin, "native"),
      );
      // The microtask chain also takes memory as it goes: the memory bound may end it first.
      const ended = {
        "空转酷我-microtask": ["worker-unresponsive", "memory-limit"],
        "空转酷我-interval": ["worker-busy"],
        "空转酷我-native": ["worker-busy"],
      };
      for (const [platform, events] of Object.entries(ended)) {
        const sourceHash = hashes[platform].split(":")[0];
        await waitFor(
          `${platform} ended (${events})`,
          async () => {
            if (pluginEvents(sandbox).some((r) => r.sourceHash === sourceHash && events.includes(r.event))) return true;
            // Its calls are answered all the while: the budget counts the time between them.
            if (platform === "空转酷我-native") await call(driver, hashes[platform], platform, "x");
            return false;
          },
          { timeoutMs: 60_000, intervalMs: 1000 },
        );
      }
      await waitFor("no thread spinning any more", async () => (await busyThreads(programPid)).length === 0, {
        timeoutMs: 20_000,
        intervalMs: 0,
      });
      const good = await call(driver, hashes["测试酷我"], "测试酷我", "song-1");
      assert.equal(good.v?.url, `${server.origin}/audio/tone.mp3?q=320k`);
      const goodHash = hashes["测试酷我"].split(":")[0];
      assert.deepEqual(
        pluginEvents(sandbox).filter(
          (r) => r.sourceHash === goodHash && (r.event.startsWith("worker-") || r.event === "memory-limit"),
        ),
        [],
        "the good script was never ended",
      );
      for (const platform of ["空转酷我-interval", "空转酷我-native"]) {
        const records = pluginEvents(sandbox).filter((r) => r.sourceHash === hashes[platform].split(":")[0]);
        // The memory bound ends the busiest worker when the microtask script's
        // memory passes it (its choice is a guess), and the next call starts
        // that worker again: the budget must still end it for being busy.
        const events = records.map((r) => r.event).filter((e) => e !== "script-installed");
        assert.equal(events.at(-1), "worker-busy", `${platform} was ended for being busy: ${events}`);
        assert.ok(
          events.slice(0, -1).every((e) => e === "memory-limit" || e === "worker-restarted"),
          `${platform} was ended for nothing else: ${events}`,
        );
        assert.ok(
          records.some((r) => r.event === "worker-busy" && r.sourceName),
          "the log line names the script",
        );
      }
      // The next call starts a busy script again, and it answers.
      const again = await call(driver, hashes["空转酷我-interval"], "空转酷我-interval", "x");
      assert.equal(again.v?.url, "https://results.invalid/plain");
    } finally {
      await server.close();
    }
  },
  // One retry: on a machine loaded far past its cores (load 20 on 8) the
  // busy script was once not ended within the wait; the runner prints the
  // failed attempt.
  { timeoutMs: 180_000, retries: 1 },
);

test(
  "a script that takes memory past the bound is ended, the program and the other scripts go on",
  async () => {
    const server = await fixtures.startFixtureServer();
    try {
      // A smaller headroom than the program's own: the hog is ended 256 MiB above the idle size.
      const headroom = 256;
      const { sandbox, driver, programPid } = await started(server, {
        QIRVO_TEST_SCRIPT_MEMORY_HEADROOM_MB: String(headroom),
      });
      const first = await install(driver, fixtures.sampleScript("good-source.js", server.origin));
      const idle = webProcessMb(programPid);
      const hashes = {
        ...first,
        ...(await install(driver, fixtures.sampleScript("memory-hog-source.js", server.origin))),
      };
      const sourceHash = hashes["吃内存酷我"].split(":")[0];
      let peak = 0;
      await waitFor(
        "the script ended at the bound",
        async () => {
          peak = Math.max(peak, webProcessMb(programPid));
          return pluginEvents(sandbox).some((r) => r.sourceHash === sourceHash && r.event === "memory-limit");
        },
        { timeoutMs: 60_000, intervalMs: 250 },
      );
      const good = await call(driver, hashes["测试酷我"], "测试酷我", "song-1");
      assert.equal(good.v?.url, `${server.origin}/audio/tone.mp3?q=320k`, "the other script still answers");
      const after = await waitFor(
        "its memory given back",
        async () => {
          const mb = webProcessMb(programPid);
          return mb < idle + headroom && mb;
        },
        { timeoutMs: 30_000, intervalMs: 500 },
      );
      console.log(`memory: idle ${idle} MiB, headroom ${headroom} MiB, peak ${peak} MiB, after ${after} MiB`);
      // The hog takes 160 MB a second; polled every second it is seen well before 1 GiB above idle.
      assert.ok(peak < idle + 1024, `peak ${peak} MiB against idle ${idle} MiB`);
      assert.deepEqual(
        pluginEvents(sandbox)
          .filter((r) => r.event === "memory-limit")
          .map((r) => r.sourceHash),
        [sourceHash],
        "only the hog was ended",
      );
      // Its next call starts it again: the user need not install it again.
      assert.deepEqual(await call(driver, hashes["吃内存酷我"], "吃内存酷我", "x"), {
        v: { url: "https://results.invalid/plain", headers: null, userAgent: null, quality: "standard" },
      });
    } finally {
      await server.close();
    }
  },
  { timeoutMs: 150_000 },
);
