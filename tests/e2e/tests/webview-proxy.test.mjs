// The web views' own traffic and the user's proxy: every connection leaves
// through the program's own proxy, which judges the address and chains to the
// user's proxy with its credentials (a CONNECT to the judged address); a
// loopback address no test listed is refused before the user's proxy hears
// of it; the media forwarder's own address goes direct.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";

// Answers with the Via header it got, readable by the application's pages;
// {url, requests}.
async function echoVia(host) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "text/plain" });
    res.end(`via=${req.headers.via ?? ""}`);
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  onCleanup(() => new Promise((resolve) => server.close(resolve)));
  return { url: `http://${host}:${server.address().port}/`, requests };
}

async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

async function startTinyproxy(user, password) {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-e2e-proxy-"));
  const port = await freePort();
  writeFileSync(
    join(dir, "tinyproxy.conf"),
    [
      `Port ${port}`,
      "Listen 127.0.0.1",
      "Timeout 30",
      "Allow 127.0.0.1",
      `LogFile "${join(dir, "log")}"`,
      'ViaProxyName "qirvo-test-proxy"',
      "LogLevel Info",
      `BasicAuth ${user} ${password}`,
    ].join("\n") + "\n",
  );
  const child = spawn("/usr/bin/tinyproxy", ["-d", "-c", join(dir, "tinyproxy.conf")], { stdio: "ignore" });
  onCleanup(() => {
    child.kill();
    rmSync(dir, { recursive: true, force: true });
  });
  await waitFor(
    "tinyproxy listening",
    () =>
      new Promise((resolve) => {
        const socket = connect(port, "127.0.0.1");
        socket.on("connect", () => (socket.destroy(), resolve(true)));
        socket.on("error", () => resolve(false));
      }),
  );
  return { port, log: () => (existsSync(join(dir, "log")) ? readFileSync(join(dir, "log"), "utf8") : "") };
}

test(
  "the pages' own requests go through the user's proxy with its credentials, to judged addresses only",
  async () => {
    const proxy = await startTinyproxy("qirvo", "s3cret");
    // 127.0.0.2 stands for a public address: the test lists it, as the
    // simulated services allow; 127.0.0.1 is not listed.
    const listed = await echoVia("127.0.0.2");
    const unlisted = await echoVia("127.0.0.1");
    const sandbox = makeSandbox({
      config: {
        "network.proxy.enabled": true,
        "network.proxy.host": "127.0.0.1",
        "network.proxy.port": String(proxy.port),
        "network.proxy.username": "qirvo",
        "network.proxy.password": "s3cret",
      },
    });
    const listedHost = new URL(listed.url).host;
    const unlistedHost = new URL(unlisted.url).host;
    const env = servicesEnv(sandbox, { loopback: [listedHost] });
    const { driver } = await startDriven(sandbox, { env });
    await waitFor("the main page's bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
    const get = (url) =>
      inPage(
        driver,
        `const r = await fetch(a[0], { cache: "no-store" }); return r.status + " " + (await r.text());`,
        url,
      );
    assert.deepEqual(await get(listed.url), { ok: true, v: "200 via=" });
    assert.ok(proxy.log().includes(`CONNECT ${listedHost}`), proxy.log());
    const refused = await get(unlisted.url);
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.deepEqual(unlisted.requests, []);
    assert.ok(!proxy.log().includes(unlistedHost), proxy.log());

    // The media forwarder answers the application's page directly.
    const port = await inPage(driver, `return await window.__QIRVO_IPC__.invoke("forwarder_get_port");`);
    const forwarder = await get(`http://127.0.0.1:${port.v}/`);
    assert.equal(forwarder.ok, true, JSON.stringify(forwarder));
  },
  { timeoutMs: 90_000 },
);
