// Source-script figures in the real program (under Xvfb, driven by
// WebKitWebDriver like the end-to-end tests), in paired rounds:
//   - worker start (host created → delegates known) for 1 and 10 scripts in
//     a row, in the sandbox frame against the same worker started directly;
//   - a 1 KiB relay round trip from inside a script against the page's own
//     `http_request` (p50 of 100 each);
//   - getMediaSource (one relay call inside the script) against one page
//     relay call (p50 of 30 each).
// Run: xvfb-run -a dbus-run-session -- node bench/plugin_bench.mjs
// (after scripts/build.sh).
import { readFileSync } from "node:fs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";
import { servicesEnv } from "../tests/e2e/lib/services.mjs";

const web = new URL("../web/src/", import.meta.url);
const { bundlePageHarness } = await import(new URL("features/plugins/worker/worker-bundle-plugin.mjs", web).href);
const { sampleScript, startFixtureServer } = await import(new URL("features/plugins/testing/fixture-server.mjs", web).href);

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const server = await startFixtureServer();
const sandbox = makeSandbox();
const summary = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `min ${s[0].toFixed(2)} / median ${s[Math.floor(s.length / 2)].toFixed(2)} / max ${s[s.length - 1].toFixed(2)}`;
};
try {
  const harness = await bundlePageHarness(new URL(".", web).pathname.replace(/\/$/, ""), "../../bench/web/plugin-bench.ts");
  const code = readFileSync(new URL("web/bench-source.js", import.meta.url), "utf8").replaceAll("__FIXTURE_ORIGIN__", server.origin);
  const good = sampleScript("good-source.js", server.origin);
  const { driver } = await startDriven(sandbox, { env: servicesEnv(sandbox, { loopback: [`127.0.0.1:${server.port}`] }) });
  await driver.manage().setTimeouts({ script: 300_000 });
  await waitFor("the plugin manager", async () => (await inPage(driver, `return !!window["@infra/plugin-manager"];`)).v);
  const run = (body, ...args) => pageValue(driver, body, ...args);
  await run(`${harness}\nreturn true;`);
  const hash = await run(`const m = window["@infra/plugin-manager"]; await m.installPluginFromCode(a[0]);
    return (await m.getAllPlugins()).find((d) => d.platform === "基准酷我").hash;`, code);
  const kib = server.origin + "/echo?size=1024";
  await run(`await window.__pluginBench.startHosts(a[0], 2, true); await window.__pluginBench.startHosts(a[0], 2, false); return 1;`, good);

  const rows = { start1: [], plain1: [], start10: [], plain10: [], script: [], page: [], chain: [], chainPage: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    rows.start1.push(await run(`return window.__pluginBench.startHosts(a[0], 1, true);`, good));
    rows.plain1.push(await run(`return window.__pluginBench.startHosts(a[0], 1, false);`, good));
    rows.start10.push(await run(`return window.__pluginBench.startHosts(a[0], 10, true);`, good));
    rows.plain10.push(await run(`return window.__pluginBench.startHosts(a[0], 10, false);`, good));
    const relay = await run(`return window.__pluginBench.relayRound(a[0], a[1], 100);`, code, kib);
    rows.script.push(relay.script);
    rows.page.push(relay.page);
    const chain = await run(`return window.__pluginBench.mediaChain(a[0], a[1], 30);`, hash, kib);
    rows.chain.push(chain.chain);
    rows.chainPage.push(chain.page);
  }
  const ratio = (a, b) => summary(a.map((x, i) => x / b[i]));
  const diff = (a, b) => summary(a.map((x, i) => x - b[i]));
  console.log(`worker start, 1 script (ms): sandboxed ${summary(rows.start1)}; direct ${summary(rows.plain1)}; ratio ${ratio(rows.start1, rows.plain1)}`);
  console.log(`worker start, 10 scripts in a row (ms): sandboxed ${summary(rows.start10)}; direct ${summary(rows.plain10)}; ratio ${ratio(rows.start10, rows.plain10)}`);
  console.log(`1 KiB relay p50 (ms): from a script ${summary(rows.script)}; from the page ${summary(rows.page)}; worker hop adds ${diff(rows.script, rows.page)}; ratio ${ratio(rows.script, rows.page)}`);
  console.log(`getMediaSource p50 (ms): ${summary(rows.chain)}; one page relay call ${summary(rows.chainPage)}; overhead ${diff(rows.chain, rows.chainPage)}`);
} finally {
  await runCleanups();
  await server.close();
}
