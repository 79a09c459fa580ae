// The tests' simulated services in the real program: ignored (with a
// warning) in a normal start, like the main-loop probe; refused when broken
// under automation, and under automation the host map and the test CA serve
// the web views and the native relay with the real host names.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, startDriven, startProgram } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { findWindow, windowInfo } from "../lib/x11.mjs";

const text =
  (body, type = "text/plain") =>
  (req, res) => {
    res.writeHead(200, { "Content-Type": type, "Access-Control-Allow-Origin": "*" });
    res.end(body);
  };

test(
  "a normal start ignores the simulated services; a broken file under automation ends the start",
  async () => {
    const tls = makeTestCa(["www.example.test"]);
    const fixture = await startServiceFixture({ tls, hosts: { "www.example.test": text("hello") } });
    const sandbox = makeSandbox();
    // The main-loop probe is a test variable too: its file would be opened
    // before the main loop runs, long before a window is mapped.
    const probe = join(sandbox.dirs.root, "loop-probe.txt");
    const env = {
      ...servicesEnv(sandbox, { hosts: { "www.example.test": fixture.port }, ca: tls.caFile }),
      QIRVO_LOOP_PROBE: probe,
    };
    const program = startProgram(sandbox, { env });
    const main = await waitFor("the main window", () => findWindow("main", program.child.pid), { timeoutMs: 30_000 });
    await waitFor("the main window to be mapped", () => windowInfo(main.id).mapped);
    assert.match(
      program.stderr(),
      /QIRVO_TEST_SERVICES is set but ignored: simulated services are honoured only with --automation/,
    );
    assert.equal(existsSync(probe), false, "no loop probe without --automation");
    // Under automation the web views' set-up checks each mapped fixture's
    // certificate before any window exists; here nothing came near it.
    assert.equal(fixture.connections, 0);

    const broken = makeSandbox();
    const file = join(broken.dirs.root, "services.json");
    writeFileSync(file, JSON.stringify({ hosts: { "www.example.test": fixture.port }, values: { origin: 1 } }));
    const refused = startProgram(broken, { args: ["--automation"], env: { ...broken.env, QIRVO_TEST_SERVICES: file } });
    assert.deepEqual(await refused.exited, { code: 101, signal: null });
    assert.match(refused.stderr(), /QIRVO_TEST_SERVICES \(.*services\.json\): value "origin" must be a text/);
  },
  { timeoutMs: 90_000 },
);

test(
  "under automation a mapped https page loads through the test CA, and the relay and the pages' values follow the file",
  async () => {
    const tls = makeTestCa(["www.example.test", "api.example.test"]);
    const page = `<!doctype html><title>simulated</title><p id="p">page of www.example.test</p>`;
    const fixture = await startServiceFixture({
      tls,
      hosts: {
        "www.example.test": text(page, "text/html"),
        "api.example.test": (req, res) =>
          text(JSON.stringify({ host: req.headers.host, path: req.url }), "application/json")(req, res),
      },
    });
    // A certificate for a mapped name from another CA stays refused.
    const other = makeTestCa(["evil.example.test"]);
    const impostor = await startServiceFixture({ tls: other, hosts: { "evil.example.test": text("impostor") } });
    const sandbox = makeSandbox();
    const probe = join(sandbox.dirs.root, "loop-probe.txt");
    const env = {
      ...servicesEnv(sandbox, {
        hosts: {
          "www.example.test": fixture.port,
          "api.example.test": fixture.port,
          "evil.example.test": impostor.port,
        },
        ca: tls.caFile,
        values: { "example.origin": "https://www.example.test" },
      }),
      QIRVO_LOOP_PROBE: probe,
    };
    const { driver } = await startDriven(sandbox, { env });
    await waitFor("the main page's bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
    assert.equal(existsSync(probe), true, "the loop probe under --automation");

    const values = await waitFor("the global context", async () => {
      const r = await inPage(
        driver,
        `const c = await window.__QIRVO_IPC__.invoke("global_context_get"); return c.serviceValues;`,
      );
      return r.ok && r.v;
    });
    assert.deepEqual(values, { "example.origin": "https://www.example.test" });

    // The native relay: the real URL and Host, verified by the test CA.
    const relayed = await inPage(
      driver,
      `const r = await window.__QIRVO_IPC__.invoke("http_request", { url: "https://api.example.test/v1?q=1", options: { method: "GET" } });
     return JSON.parse(r.body);`,
    );
    assert.deepEqual(relayed, { ok: true, v: { host: "api.example.test", path: "/v1?q=1" } });

    // The web view itself: page loads of the mapped name over plain http and
    // https, then the https page's own requests to another mapped name, to the
    // impostor and to a name not in the map. The page's own start first sets
    // its start route, a change of the address that would cancel a load begun
    // before it.
    await waitFor(
      "the start route",
      async () => (await inPage(driver, `return location.hash;`)).v === "#/local-sheet/favorite",
    );
    const visit = async (url) => {
      await driver.get(url);
      return inPage(
        driver,
        `return { url: location.href, text: document.getElementById("p")?.textContent ?? document.body.outerHTML };`,
      );
    };
    assert.deepEqual(await visit("http://www.example.test/plain.html"), {
      ok: true,
      v: { url: "http://www.example.test/plain.html", text: "page of www.example.test" },
    });
    assert.deepEqual(await visit("https://www.example.test/index.html"), {
      ok: true,
      v: { url: "https://www.example.test/index.html", text: "page of www.example.test" },
    });
    const fetched = await inPage(
      driver,
      `
    const get = (u) => fetch(u, { cache: "no-store" }).then((r) => r.text(), (e) => "failed: " + e.name);
    return { api: await get("https://api.example.test/data"), impostor: await get("https://evil.example.test/"),
             unmapped: await get("https://nowhere.example.test/") };`,
    );
    assert.deepEqual(fetched, {
      ok: true,
      v: {
        api: JSON.stringify({ host: "api.example.test", path: "/data" }),
        impostor: "failed: TypeError",
        unmapped: "failed: TypeError",
      },
    });
    assert.deepEqual(impostor.requests, []);
    assert.deepEqual(
      fixture.requests.map((r) => `${r.tls ? "https" : "http"} ${r.host} ${r.path}`),
      [
        "https api.example.test /v1?q=1",
        "http www.example.test /plain.html",
        "https www.example.test /index.html",
        "https api.example.test /data",
      ],
    );
  },
  { timeoutMs: 120_000 },
);
