// The music-service account in the real program, against a loopback stand-in
// for the service, each measure against a baseline of the same run, taken in
// paired rounds (the order inside a pair alternates):
// - the login window's load (netease_login_open → the end of the login
//   page's load event), against a bare web-view window of another WebKitGTK
//   program loading the same page from the same fixture;
// - netease_request of a 1 KiB answer, against http_request of the same
//   address (both through the bridge; the account's call adds the cookie
//   read on the UI thread and its headers).
// Each line prints min / median / max and the ratio of the medians.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { stats } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { ORIGIN, SERVICE_HOST, startNeteaseFixture } from "../tests/e2e/lib/netease-fixture.mjs";
import { handleOf, inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";

const WINDOWS = Number(process.env.QIRVO_BENCH_WINDOWS ?? 15);
const REQUESTS = Number(process.env.QIRVO_BENCH_REQUESTS ?? 30);
const BATCH = Number(process.env.QIRVO_BENCH_BATCH ?? 20);
const BARE = process.env.QIRVO_BARE_WEBVIEW;

const invoke = (driver, command, args = {}) =>
  pageValue(driver, `return await window.__QIRVO_IPC__.invoke(a[0], a[1]);`, command, args);

function startBare() {
  const child = spawn(BARE, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (waiting.length) waiting.shift()(line);
    else lines.push(line);
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)));
  return {
    async load(url) {
      child.stdin.write(`open ${url}\n`);
      const opened = Number((await next()).split(" ")[1]);
      const loaded = Number((await next()).split(" ")[1]);
      child.stdin.write("close\n");
      return loaded - opened;
    },
    stop: () => child.kill("SIGTERM"),
  };
}

const line = (what, a, b) => {
  const [x, y] = [stats(a), stats(b)];
  const f = (s) => `${s.min.toFixed(2)} / ${s.median.toFixed(2)} / ${s.max.toFixed(2)} ms`;
  console.log(
    `${what}\n  program  ${f(x)}\n  baseline ${f(y)}\n  ratio of medians ${(x.median / y.median).toFixed(2)}`,
  );
};

async function main() {
  const kib = "x".repeat(1024);
  const service = await startNeteaseFixture({
    alsoAs: ["127.0.0.1"],
    api: (req, res) => {
      res.writeHead(200, { "Content-Type": "text/plain" });
      res.end(kib);
    },
  });
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, { env: service.env(sandbox) });
  const main = await handleOf(driver, "main");
  await driver.manage().setTimeouts({ script: 300_000 });
  const bare = startBare();

  // ---- the login window's load
  const loginLoad = async () => {
    const opened = await pageValue(
      driver,
      `const t = performance.timeOrigin + performance.now(); await window.__QIRVO_IPC__.invoke("netease_login_open"); return t;`,
    );
    const handle = await waitFor("the login view", async () => {
      for (const h of await driver.getAllWindowHandles()) {
        if (h === main) continue;
        await driver.switchTo().window(h);
        const r = await inPage(driver, `return location.host;`);
        if (r.ok && r.v === SERVICE_HOST) return h;
      }
      return null;
    });
    const loaded = await pageValue(
      driver,
      `return await new Promise((r) => { const look = () => { const n = performance.getEntriesByType("navigation")[0];
         if (n && n.loadEventEnd > 0) r(performance.timeOrigin + n.loadEventEnd); else setTimeout(look, 5); }; look(); });`,
    );
    await driver.switchTo().window(main);
    await invoke(driver, "netease_login_close");
    await waitFor("the login view to go", async () => !(await driver.getAllWindowHandles()).includes(handle));
    return loaded - opened;
  };
  const bareLoad = () => bare.load(`https://127.0.0.1:${service.port}/#/login`);
  await loginLoad();
  await bareLoad();
  const program = [];
  const baseline = [];
  for (let i = 0; i < WINDOWS; i++) {
    if (i % 2) {
      program.push(await loginLoad());
      baseline.push(await bareLoad());
    } else {
      baseline.push(await bareLoad());
      program.push(await loginLoad());
    }
  }
  line(`login window load (${WINDOWS} pairs)`, program, baseline);
  bare.stop();

  // ---- netease_request of 1 KiB against http_request of the same address.
  // The page's clock counts whole milliseconds: each sample is a batch of
  // BATCH calls, divided by BATCH.
  const pairs = await pageValue(
    driver,
    `const ipc = window.__QIRVO_IPC__; const out = [];
     const batch = async (call) => { const t = performance.now(); for (let k = 0; k < a[2]; k++) await call(); return (performance.now() - t) / a[2]; };
     const account = async () => { const r = await ipc.invoke("netease_request", { method: "GET", path: "/api/1k" });
       if (r.body.length !== 1024) throw new Error("netease_request: " + r.statusCode); };
     const relay = async () => { const r = await ipc.invoke("http_request", { url: a[0], options: { method: "GET" } });
       if (r.body.length !== 1024) throw new Error("http_request: " + r.statusCode); };
     await batch(account); await batch(relay);
     for (let i = 0; i < a[1]; i++) {
       if (i % 2) { const x = await batch(account); const y = await batch(relay); out.push([x, y]); }
       else { const y = await batch(relay); const x = await batch(account); out.push([x, y]); }
     }
     return out;`,
    `${ORIGIN}/api/1k`,
    REQUESTS,
    BATCH,
  );
  line(
    `netease_request vs http_request, 1 KiB, per call (${REQUESTS} pairs of ${BATCH}-call batches)`,
    pairs.map((p) => p[0]),
    pairs.map((p) => p[1]),
  );
}

try {
  await main();
} finally {
  await runCleanups();
}
