// Source-script figures in the real program (under Xvfb, driven by
// WebKitWebDriver like the end-to-end tests), in paired rounds:
//   - worker start (host created → delegates known) for 1 and 10 scripts in
//     a row, in the sandbox frame against the same worker started directly;
//   - a call's round trip: getMediaSource that answers at once, through a
//     worker host alone and through the plugin manager, and getMediaSource
//     with one relay request inside against that request from the page;
//   - a 1 KiB relay round trip from inside a script against the page's own
//     `http_request`.
// Each call series is COUNT sequential calls (default 200, in BLOCKS blocks,
// default 10, that alternate between the builds measured); a round's figure
// of a series is its per-call mean (the series' time over its length, exact
// below a millisecond also where the page clock counts whole ones) and its
// median (interpolated within the clock's steps).
//
// With QIRVO_BASE_TREE naming a built worktree of an earlier commit, that
// build runs beside this one and every round measures both, in alternating
// order; the figures are printed for both with the ratio of each pair.
// Run: xvfb-run -a dbus-run-session -- node bench/plugin_bench.mjs
// (after scripts/build.sh); ROUNDS (default 7), COUNT.
import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { stats } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, PROGRAM, startDriven } from "../tests/e2e/lib/program.mjs";
import { servicesEnv } from "../tests/e2e/lib/services.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const COUNT = Number(process.env.COUNT ?? 200);
const BLOCKS = Number(process.env.BLOCKS ?? 10);
const benchEntry = fileURLToPath(new URL("web/plugin-bench.ts", import.meta.url));
const here = fileURLToPath(new URL("..", import.meta.url));
const { sampleScript, startFixtureServer } = await import(
  new URL("../web/src/features/plugins/testing/fixture-server.mjs", import.meta.url).href
);
const { bundlePageHarness } = await import(
  new URL("../web/src/features/plugins/worker/worker-bundle-plugin.mjs", import.meta.url).href
);

/**
 * The median of times read from a clock of `step` ms: each reading stands for
 * the step around it, and the median is interpolated within the step it
 * falls in (the plain median where the clock is finer).
 */
function medianOf(times, step) {
  const s = [...times].sort((a, b) => a - b);
  if (!(step >= 0.5)) return stats(s).median;
  const half = s.length / 2;
  const value = s[Math.floor(half)];
  const below = s.filter((t) => t < value - step / 2).length;
  const at = s.filter((t) => Math.abs(t - value) <= step / 2).length;
  return value - step / 2 + ((half - below) / at) * step;
}

/**
 * A build to measure: its program and the page harness bundled from its own
 * sources (the worker minified, as the program ships it).
 */
async function startBuild(name, tree, program, server) {
  const src = join(tree, "web/src");
  const harness = await bundlePageHarness(src, relative(src, benchEntry), true);
  const sandbox = makeSandbox();
  // Both ways a build may let the fixture's loopback address through under automation.
  const env = {
    ...servicesEnv(sandbox, { loopback: [`127.0.0.1:${server.port}`] }),
    QIRVO_TEST_LOOPBACK_PORTS: String(server.port),
  };
  const { driver } = await startDriven(sandbox, { env, program });
  await driver.manage().setTimeouts({ script: 600_000 });
  await waitFor(
    `the plugin manager (${name})`,
    async () => (await inPage(driver, `return !!window["@infra/plugin-manager"];`)).v,
  );
  const run = (body, ...args) => pageValue(driver, body, ...args);
  await run(`${harness}\nreturn true;`);
  const code = readFileSync(new URL("web/bench-source.js", import.meta.url), "utf8").replaceAll(
    "__FIXTURE_ORIGIN__",
    server.origin,
  );
  const hash = await run(
    `const m = window["@infra/plugin-manager"]; await m.installPluginFromCode(a[0]);
    return (await m.getAllPlugins()).find((d) => d.platform === "基准酷我").hash;`,
    code,
  );
  const step = await run(`return window.__pluginBench.clockStep();`);
  return { name, run, hash, code, step };
}

const rowNames = {
  start1: "worker start, 1 script, sandboxed (ms)",
  plain1: "worker start, 1 script, direct (ms)",
  start10: "worker start, 10 scripts in a row, sandboxed (ms)",
  plain10: "worker start, 10 scripts in a row, direct (ms)",
  hostMean: "getMediaSource answered at once, worker host alone: mean (ms)",
  hostP50: "getMediaSource answered at once, worker host alone: p50 (ms)",
  echoMean: "getMediaSource, answered at once: mean (ms)",
  echoP50: "getMediaSource, answered at once: p50 (ms)",
  relayMean: "getMediaSource, one relay request inside: mean (ms)",
  relayP50: "getMediaSource, one relay request inside: p50 (ms)",
  pageMean: "that relay request from the page: mean (ms)",
  pageP50: "that relay request from the page: p50 (ms)",
  scriptMean: "1 KiB relay from a script: mean (ms)",
  scriptP50: "1 KiB relay from a script: p50 (ms)",
  onPageMean: "  of which its http_request on the page: mean (ms)",
  onPageP50: "  of which its http_request on the page: p50 (ms)",
  pageRelayMean: "1 KiB relay from the page: mean (ms)",
  pageRelayP50: "1 KiB relay from the page: p50 (ms)",
};

const orderOf = (builds, n) => (n % 2 === 0 ? [...builds] : [...builds].reverse());

/**
 * One round of every build: 10 workers started in a row, then BLOCKS blocks
 * that alternate between the builds (so that the load of a shared machine
 * falls on both alike), each with one worker start and part of every call
 * series. A build's series of the round is its blocks together; its one
 * worker start of the round is the median of its blocks'.
 */
async function round(builds, r, good, kib) {
  const out = new Map(builds.map((b) => [b, {}]));
  const starts = new Map(builds.map((b) => [b, { start1: [], plain1: [] }]));
  for (const b of orderOf(builds, r)) {
    const o = out.get(b);
    o.start10 = await b.run(`return window.__pluginBench.startHosts(a[0], 10, true);`, good);
    o.plain10 = await b.run(`return window.__pluginBench.startHosts(a[0], 10, false);`, good);
  }
  const kinds = ["host", "echo", "relay", "page", "script", "onPage", "pageRelay"];
  const merged = new Map(builds.map((b) => [b, Object.fromEntries(kinds.map((k) => [k, { times: [], total: 0 }]))]));
  const add = (b, kind, s) => {
    const m = merged.get(b)[kind];
    m.times.push(...s.times);
    m.total += s.total;
  };
  const size = Math.max(1, Math.round(COUNT / BLOCKS));
  for (let block = 0; block < BLOCKS; block += 1) {
    for (const b of orderOf(builds, r + block)) {
      starts.get(b).start1.push(await b.run(`return window.__pluginBench.startHosts(a[0], 1, true);`, good));
      starts.get(b).plain1.push(await b.run(`return window.__pluginBench.startHosts(a[0], 1, false);`, good));
      const calls = await b.run(`return window.__pluginBench.mediaCalls(a[0], a[1], a[2]);`, b.hash, kib, size);
      const relay = await b.run(`return window.__pluginBench.relayRound(a[0], a[1], a[2]);`, b.code, kib, size);
      add(b, "host", await b.run(`return window.__pluginBench.hostCalls(a[0], a[1]);`, b.code, size));
      add(b, "echo", calls.echo);
      add(b, "relay", calls.relay);
      add(b, "page", calls.page);
      add(b, "script", relay.script);
      add(b, "onPage", relay.onPage);
      add(b, "pageRelay", relay.page);
    }
  }
  for (const b of builds) {
    const o = out.get(b);
    o.start1 = stats(starts.get(b).start1).median;
    o.plain1 = stats(starts.get(b).plain1).median;
    for (const kind of kinds) {
      const s = merged.get(b)[kind];
      o[kind + "Mean"] = s.total / s.times.length;
      o[kind + "P50"] = medianOf(s.times, b.step);
    }
  }
  return builds.map((b) => out.get(b));
}

const show = (values) => {
  const { min, median, max } = stats(values);
  return `${min.toFixed(3)} / ${median.toFixed(3)} / ${max.toFixed(3)}`;
};

const server = await startFixtureServer();
try {
  const good = sampleScript("good-source.js", server.origin);
  const kib = server.origin + "/echo?size=1024";
  const builds = [await startBuild("this build", here, PROGRAM, server)];
  const baseTree = process.env.QIRVO_BASE_TREE;
  if (baseTree) builds.push(await startBuild("base", baseTree, join(baseTree, "build/src/shell/qirvo-player"), server));
  for (const b of builds) console.log(`${b.name}: page clock step ${b.step} ms`);
  await round(builds, 0, good, kib); // warm-up
  const rows = builds.map(() => []);
  for (let r = 0; r < ROUNDS; r += 1) {
    const figures = await round(builds, r, good, kib);
    figures.forEach((f, i) => rows[i].push(f));
  }
  console.log(`${ROUNDS} rounds of ${COUNT} calls per series; min / median / max of the rounds`);
  for (const [key, label] of Object.entries(rowNames)) {
    const mine = rows[0].map((x) => x[key]);
    let line = `${label}: ${show(mine)}`;
    if (builds.length > 1) {
      const base = rows[1].map((x) => x[key]);
      line += `; base ${show(base)}; ratio ${show(mine.map((x, i) => x / base[i]))}`;
    }
    console.log(line);
  }
} finally {
  await runCleanups();
  await server.close();
}
