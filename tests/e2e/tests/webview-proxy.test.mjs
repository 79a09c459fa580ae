// The web views' own traffic and the user's proxy: a public-looking address
// (a loopback alias outside the bypass list) goes through the proxy, which
// asks for and gets the user's credentials; an address on the bypass list
// goes direct.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";

// Answers with the Via header it got, readable by the application's pages.
async function echoVia(host) {
  const server = createServer((req, res) => {
    res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "text/plain" });
    res.end(`via=${req.headers.via ?? ""}`);
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  onCleanup(() => new Promise((resolve) => server.close(resolve)));
  return `http://${host}:${server.address().port}/`;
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
  return port;
}

test(
  "the pages' own requests use the proxy, with its credentials, except for the bypass list",
  async () => {
    const proxyPort = await startTinyproxy("qirvo", "s3cret");
    const throughProxy = await echoVia("127.0.0.2");
    const direct = await echoVia("127.0.0.1");
    const sandbox = makeSandbox({
      config: {
        "network.proxy.enabled": true,
        "network.proxy.host": "127.0.0.1",
        "network.proxy.port": String(proxyPort),
        "network.proxy.username": "qirvo",
        "network.proxy.password": "s3cret",
      },
    });
    const { driver } = await startDriven(sandbox);
    await waitFor("the main page's bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
    const get = (url) =>
      inPage(
        driver,
        `const r = await fetch(a[0], { cache: "no-store" }); return r.status + " " + (await r.text());`,
        url,
      );
    const proxied = await get(throughProxy);
    assert.equal(proxied.ok, true, JSON.stringify(proxied));
    assert.match(proxied.v, /^200 via=.*qirvo-test-proxy/);
    assert.deepEqual(await get(direct), { ok: true, v: "200 via=" });
  },
  { timeoutMs: 90_000 },
);
