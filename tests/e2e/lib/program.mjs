// Starting the real program for a test: a throwaway HOME and XDG folders per
// start, either run directly or launched by WebKitWebDriver (--automation).
import { spawn, spawnSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
  chmodSync,
  existsSync,
} from "node:fs";
import { createRequire } from "node:module";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onCleanup, sleep, waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../../../web");
const require = createRequire(join(webDir, "package.json"));

export const PROGRAM = process.env.QIRVO_PLAYER ?? resolve(here, "../../../build/src/shell/qirvo-player");

// A private set of user folders; removed after the test. `config` becomes
// app-config.json.
export function makeSandbox({ config } = {}) {
  const root = mkdtempSync(join(tmpdir(), "qirvo-e2e-"));
  const dirs = {
    root,
    home: join(root, "home"),
    config: join(root, "config"),
    data: join(root, "data"),
    cache: join(root, "cache"),
    runtime: join(root, "runtime"),
  };
  for (const d of [dirs.home, dirs.config, dirs.data, dirs.cache, dirs.runtime]) mkdirSync(d, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  if (config !== undefined) {
    mkdirSync(join(dirs.config, "QirvoPlayer"), { recursive: true });
    writeFileSync(join(dirs.config, "QirvoPlayer", "app-config.json"), JSON.stringify(config, null, 2));
  }
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith("XDG_") || k === "WAYLAND_DISPLAY") delete env[k];
  Object.assign(env, {
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: "x11",
    // No accessibility bus in the throwaway session.
    NO_AT_BRIDGE: "1",
  });
  onCleanup(async () => {
    // WebKit's helper processes outlive the program for a moment; end every
    // process that runs with this sandbox before removing it.
    await killSandboxProcesses(dirs.data);
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  });
  return { dirs, env };
}

function sandboxPids(dataDir) {
  const marker = `XDG_DATA_HOME=${dataDir}\0`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").includes(marker)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

async function killSandboxProcesses(dataDir) {
  for (let round = 0; round < 50; round++) {
    const pids = sandboxPids(dataDir);
    if (!pids.length) return;
    for (const pid of pids) {
      try {
        process.kill(pid, round < 10 ? "SIGTERM" : "SIGKILL");
      } catch {}
    }
    await sleep(100);
  }
}

export function withoutSessionBus(env) {
  const copy = { ...env };
  delete copy.DBUS_SESSION_BUS_ADDRESS;
  return copy;
}

export function logLines(sandbox) {
  const file = join(sandbox.dirs.config, "QirvoPlayer", "logs", "playback.log");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

// Runs the program directly. `exited` resolves with {code, signal};
// `startedAt` is the moment just before the exec.
export function startProgram(sandbox, { args = [], env = sandbox.env, program = PROGRAM } = {}) {
  const startedAt = performance.timeOrigin + performance.now(); // epoch ms, like a page's clock
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolveExit) => child.on("exit", (code, signal) => resolveExit({ code, signal })));
  onCleanup(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGKILL");
      await exited;
    }
  });
  return { child, exited, stderr: () => stderr, startedAt };
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on("error", reject);
  });
}

function portOpen(port) {
  return new Promise((resolveOpen) => {
    const socket = connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolveOpen(true);
    });
    socket.on("error", () => resolveOpen(false));
  });
}

// Starts the program with --automation and its inspector server on a free
// loopback port, then WebKitWebDriver aimed at that port. (Letting the driver
// launch the program picks the inspector port behind our back; with several
// suites on one machine a driver could then reach another suite's program.)
// The session's first window is the main window's view. A hidden window's
// page starts when the window is first shown; with `hiddenPages` the lyric
// and mini-mode pages start at once, for tests that drive them hidden.
export async function startDriven(
  sandbox,
  { env = sandbox.env, program: executable = PROGRAM, hiddenPages = false } = {},
) {
  if (hiddenPages) env = { ...env, QIRVO_TEST_HIDDEN_PAGES_AT_START: "1" };
  const { WebDriver, Capabilities } = require("selenium-webdriver");
  const { Executor, HttpClient } = require("selenium-webdriver/http");
  const inspectorPort = await freePort();
  const program = startProgram(sandbox, {
    program: executable,
    args: ["--automation"],
    env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
  });
  await waitFor(
    "the program's automation port",
    async () => {
      if (program.child.exitCode !== null) throw new Error(`the program ended: ${program.stderr()}`);
      return portOpen(inspectorPort);
    },
    { timeoutMs: 30_000 },
  );

  const port = await freePort();
  const verbose = process.env.QIRVO_E2E_VERBOSE ? "inherit" : "ignore";
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
    env,
    stdio: verbose,
  });
  const driverExited = new Promise((r) => driverProcess.on("exit", r));
  let driver = null;
  const stop = async () => {
    if (driver) {
      await Promise.race([driver.quit().catch(() => {}), sleep(5000)]);
      driver = null;
    }
    if (driverProcess.exitCode === null) driverProcess.kill("SIGKILL");
    await driverExited;
    if (program.child.exitCode === null && program.child.signalCode === null) {
      program.child.kill("SIGKILL");
      await program.exited;
    }
  };
  onCleanup(stop);

  await waitFor("WebKitWebDriver to listen", async () => {
    const res = await fetch(`http://127.0.0.1:${port}/status`).catch(() => null);
    return res && res.ok;
  });
  const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
  // A program that never answers the automation session would hang here.
  driver = await Promise.race([
    WebDriver.createSession(executor, new Capabilities({})),
    sleep(30_000).then(() => {
      throw new Error("the automation session did not start within 30 s");
    }),
  ]);
  return { driver, programPid: program.child.pid, program, stop };
}

// Runs an async function body in the page; the extra arguments reach it as
// the array `a`. Answers {ok: true, v} or {ok: false, e: error text}.
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message !== undefined ? e.message : e) }));`,
    ...args,
  );
}

// inPage's value; a failure in the page throws with its text.
export async function pageValue(driver, body, ...args) {
  const r = await inPage(driver, body, ...args);
  if (!r.ok) throw new Error(r.e);
  return r.v;
}

export function runSync(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  return result;
}

// The WebDriver handle of the program's window labelled `label` ("main",
// "lyric", "minimode"); the driver is left switched to it. A page may still
// be starting, so its label may take a moment.
export async function handleOf(driver, label) {
  const found = await waitFor(`the window ${label}`, async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      const r = await inPage(driver, `return window.__QIRVO_IPC__ ? window.__QIRVO_IPC__.label : null;`);
      if (r.ok && r.v === label) return handle;
    }
    return null;
  }).catch(() => null);
  if (!found) throw new Error(`no window ${label}`);
  return found;
}

// The page at rest before a screenshot: its fonts and pictures loaded, no
// finite animation or transition running (spinners and other endless ones
// aside), then two frames, so the last state is painted. A page that never
// comes to rest (a progress bar moving with playback) or is given no frames
// (a window the program has hidden again) is shot as it is after
// `timeoutMs`: a screenshot asserts nothing.
export async function settle(driver, { timeoutMs = 5_000 } = {}) {
  await waitFor(
    "a page at rest",
    () =>
      pageValue(
        driver,
        `await document.fonts.ready;
         const moving = document.getAnimations().filter((x) => x.playState === "running" && x.effect?.getComputedTiming().endTime !== Infinity);
         return moving.length === 0 && [...document.images].every((i) => i.complete);`,
      ),
    { timeoutMs, intervalMs: 50 },
  ).catch(() => {});
  await inPage(
    driver,
    `await Promise.race([
       new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
       new Promise((r) => setTimeout(r, a[0])),
     ]);
     return true;`,
    timeoutMs,
  );
}

// A round trip to the host from the current page: every command the page
// sent before it has been handled when it answers.
export async function hostRoundTrip(driver) {
  await pageValue(driver, `await window.__QIRVO_IPC__.emit("e2e-round-trip", null); return true;`);
}

// Counts what of the pointer the current page has handled: `down` and `up`,
// the presses and releases of the first button, each once a round trip to
// the host, sent after the page's own handlers ran (a drag region's move
// among them: its listener is the window's first), has come back; `moves`,
// the pointer moves it was told of.
// Answers a function reading the counts, `{down, up, moves}`.
export async function pointerCounts(driver) {
  await pageValue(
    driver,
    `if (!window.__e2ePointer) {
       const counts = (window.__e2ePointer = { down: 0, up: 0, moves: 0 });
       for (const kind of ["down", "up"])
         window.addEventListener("mouse" + kind, (event) => {
           if (event.button === 0) window.__QIRVO_IPC__.emit("e2e-round-trip", null).finally(() => (counts[kind] += 1));
         });
       window.addEventListener("pointermove", () => (counts.moves += 1), true);
     }
     return true;`,
  );
  return () => pageValue(driver, `return window.__e2ePointer;`);
}
