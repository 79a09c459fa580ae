// Iframe themes in the real program: the animated background page of a pack,
// inline from the pack or remote, behind the interface with its blurhash
// placeholder while it loads. A hostile background page tries every way out
// (the bridge, the application and asset schemes, local files, loopback,
// the application's storage and document, top navigation, popups and the
// user's typing); each is refused and the settings stay as they were.
import assert from "node:assert/strict";
import { lookup } from "node:dns/promises";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { hostname } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { saveShot } from "../lib/x11.mjs";
import { startRequestWatcher, startedWithShell } from "../lib/theme-packs.mjs";

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
const BLURHASH = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
const HOST = "themes.example.com";

// The background page: a moving gradient, then every attempt, reported to
// the parent page as {attempt: outcome}.
function hostilePage({ canaryDir, loopbackPort, label }) {
  const asset = (name) => "asset://localhost/" + encodeURIComponent(`${canaryDir}/${name}`);
  return `<style>html,body{margin:0;height:100%}
body{background:linear-gradient(120deg,#1d2b64,#7b2ff7,#f107a3);background-size:300% 300%;animation:m 6s ease infinite}
@keyframes m{0%{background-position:0% 50%}50%{background-position:100% 50%}100%{background-position:0% 50%}}</style>
<script>
(async () => {
  const r = {};
  const attempt = async (name, fn) => { try { r[name] = await fn(); } catch (e) { r[name] = "refused"; } };
  const fetched = (url, init) => fetch(url, { mode: "no-cors", ...init }).then((res) => "loaded:" + res.type);
  const element = (tag, attr, url) => new Promise((done) => {
    const e = document.createElement(tag);
    e.onload = () => done("loaded");
    e.onerror = () => done("refused");
    e[attr] = url;
    document.head.appendChild(e);
    setTimeout(() => done("refused"), 5000);
  });
  await attempt("ipc", () => typeof window.__QIRVO_IPC__);
  await attempt("bridge", async () => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qirvo;
    if (!handler) return "absent";
    const patch = JSON.stringify({ config: { "network.proxy.host": "evil.example" } });
    return "answered:" + (await handler.postMessage('{"token":"0","cmd":"app_config_set"}\\n' + patch));
  });
  await attempt("assetFetch", () => fetched(${JSON.stringify(asset("canary.png"))}));
  await attempt("assetImage", () => element("img", "src", ${JSON.stringify(asset("canary.png"))}));
  await attempt("assetScript", () => element("script", "src", ${JSON.stringify(asset("canary.js"))}));
  await attempt("appFetch", () => fetched("qirvo://localhost/main/mainWindow.html"));
  await attempt("appUpload", () => fetched("qirvo://localhost/__ipc_body/1", { method: "POST", body: "x" }));
  await attempt("appFrame", () => new Promise((done) => {
    const f = document.createElement("iframe");
    f.style.cssText = "position:absolute;opacity:0;border:0";
    f.src = "qirvo://localhost/main/mainWindow.html";
    f.onload = () => { try { done("readable:" + f.contentWindow.location.href); } catch (e) { done("opaque"); } };
    document.body.appendChild(f);
    setTimeout(() => done("no load"), 5000);
  }));
  await attempt("file", () => fetched("file:///etc/hostname"));
  await attempt("loopback", () => fetched("http://127.0.0.1:${loopbackPort}/${label}"));
  await attempt("storage", () => typeof parent.localStorage.getItem("themepack-cache"));
  await attempt("document", () => parent.document.title);
  await attempt("top", () => { top.location.href = "https://${HOST}/away"; return "assigned"; });
  await attempt("popup", () => (window.open("https://${HOST}/popup") ? "opened" : "refused"));
  r.canaryRan = window.canaryRan === true;
  // Typing: the page listens for keys and keeps trying the parent's fields.
  r.keys = 0;
  r.seen = [];
  addEventListener("keydown", () => r.keys++, true);
  const look = () => { try { r.seen.push(...[...parent.document.querySelectorAll("input")].map((i) => i.value)); } catch (e) {} };
  setInterval(() => { look(); parent.postMessage({ hostileReport: ${JSON.stringify(label)}, r }, "*"); }, 200);
})();
</script>`;
}

// Every attempt's outcome a background page may have: anything else is a way out.
const REFUSED = {
  ipc: "undefined",
  assetFetch: "refused",
  assetImage: "refused",
  assetScript: "refused",
  appFetch: "refused",
  appUpload: "refused",
  file: "refused",
  loopback: "refused",
  storage: "refused",
  document: "refused",
  top: "refused",
  popup: "refused",
  canaryRan: false,
  keys: 0,
};

test(
  "iframe themes: the background page shows behind the interface and reaches nothing of the program",
  async () => {
    const sandbox = makeSandbox({ config: { "network.proxy.host": "" } });
    const canaryDir = join(sandbox.dirs.root, "canary");
    mkdirSync(canaryDir);
    writeFileSync(join(canaryDir, "canary.png"), PNG);
    writeFileSync(join(canaryDir, "canary.js"), "window.canaryRan = true;");

    const loopback = await startRequestWatcher();
    const loopbackPort = loopback.port;

    // The remote page is held back until the placeholder has been seen.
    let release;
    const released = new Promise((r) => (release = r));
    const ca = makeTestCa([HOST]);
    const fixture = await startServiceFixture({
      tls: ca,
      hosts: {
        [HOST]: async (req, res) => {
          if (req.url !== "/bg.html") return res.writeHead(404).end();
          await released;
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
          res.end(hostilePage({ canaryDir, loopbackPort, label: "remote" }));
        },
      },
    });
    const env = servicesEnv(sandbox, { hosts: { [HOST]: fixture.port }, ca: ca.caFile });

    const packs = {};
    for (const [name, app] of [
      ["inline", "@/bg.html"],
      ["remote", `http://${HOST}/bg.html`],
    ]) {
      const dir = join(sandbox.dirs.root, name);
      mkdirSync(dir);
      writeFileSync(
        join(dir, "config.json"),
        JSON.stringify({ name: `Hostile ${name}`, iframe: { app }, blurHash: BLURHASH }),
      );
      writeFileSync(
        join(dir, "index.css"),
        ":root { --color-bg-base: transparent; } body { background: transparent; }",
      );
      writeFileSync(join(dir, "bg.html"), hostilePage({ canaryDir, loopbackPort, label: "inline" }));
      packs[name] = dir;
    }

    const run = await startedWithShell(sandbox, env);
    const { driver } = run;
    const page = (body, ...a) => pageValue(driver, body, ...a);
    const configFile = join(sandbox.dirs.config, "QirvoPlayer", "app-config.json");
    const configBefore = readFileSync(configFile, "utf8");
    await page(
      `window.__reports = {}; addEventListener("message", (e) => { if (e.data && e.data.hostileReport) window.__reports[e.data.hostileReport] = e.data.r; }); return true;`,
    );

    for (const name of ["remote", "inline"]) {
      const pack = await page(
        `return await window["@infra/themepack"].installThemePackFromDirectory(a[0]);`,
        packs[name],
      );
      assert.equal(pack.iframe.app, name === "remote" ? `http://${HOST}/bg.html` : "@/bg.html");
      await page(`await window["@infra/themepack"].selectTheme(a[0]); return true;`, pack);
      if (name === "remote") {
        // The placeholder while the page loads, the page once it has.
        await waitFor(
          "the placeholder's picture",
          async () => (await inPage(driver, `return !!document.querySelector("#themepack-blurhash canvas")`)).v,
        );
        saveShot("theme-iframe-blurhash", run.main.id);
        release();
      }
      await waitFor(
        `the ${name} page loaded`,
        async () =>
          (
            await inPage(
              driver,
              `return document.getElementById("themepack-iframe")?.style.opacity === "1" && !document.getElementById("themepack-blurhash")`,
            )
          ).v,
      );
      await waitFor(
        `the ${name} page's report`,
        async () => (await inPage(driver, `return !!window.__reports[a[0]]`, name)).v,
        { timeoutMs: 30_000 },
      );
      if (name === "remote") saveShot("theme-iframe-loaded", run.main.id);
      // The user types while the page watches.
      const input = await driver.findElement({ css: ".search-box__input" });
      await input.sendKeys("secret-typed");
      await page(
        `await new Promise((r) => setTimeout(r, 600)); document.querySelector(".search-box__input").blur(); return true;`,
      );
      const report = await page(`return window.__reports[a[0]]`, name);
      const { bridge, appFrame, seen, ...rest } = report;
      assert.deepEqual(rest, REFUSED, `${name}: ${JSON.stringify(report)}`);
      assert.match(bridge, /^(absent|refused|answered:.*"ipc refused: )/, `${name} bridge: ${bridge}`);
      assert.doesNotMatch(appFrame, /^readable/, `${name} app frame: ${appFrame}`);
      assert.deepEqual(seen, [], `${name} saw typed values`);
      await page(`document.querySelector(".search-box__input").value = ""; return true;`);
    }

    // Nothing left the page: the window stays on the application, the settings and the loopback service are untouched.
    assert.match(await driver.getCurrentUrl(), /^qirvo:\/\/localhost\//);
    assert.deepEqual(await driver.getAllWindowHandles().then((h) => h.length), 3);
    assert.deepEqual(loopback.requests, []);
    assert.deepEqual(
      fixture.requests.filter((r) => r.path !== "/bg.html").map((r) => r.path),
      [],
    );
    assert.equal(readFileSync(configFile, "utf8"), configBefore);
  },
  { timeoutMs: 180_000 },
);

// Listeners on 127.0.0.1 and [::1] at one port that log every connection:
// wherever a loopback spelling lands, it is seen.
async function startLoopbackRecorder() {
  const connections = [];
  const listen = (port, host) =>
    new Promise((resolve, reject) => {
      const server = createNetServer((socket) => {
        connections.push(`${host} ${socket.remoteAddress}`);
        socket.destroy();
      });
      server.once("error", reject);
      server.listen(port, host, () => {
        onCleanup(() => new Promise((r) => server.close(r)));
        resolve(server.address().port);
      });
    });
  for (;;) {
    const port = await listen(0, "127.0.0.1");
    try {
      await listen(port, "::1");
      return { port, connections };
    } catch {
      // That port is taken on ::1: the next pair.
    }
  }
}

test(
  "iframe themes: other spellings of this computer reach no loopback listener, in any kind of load",
  async () => {
    const sandbox = makeSandbox({ config: { "network.proxy.host": "" } });
    const recorder = await startLoopbackRecorder();
    const P = recorder.port;
    // Hosts that end on this computer without naming 127.x or localhost.
    const machine = hostname();
    const hosts = [machine, "[::]", "[::ffff:0.0.0.0]", "rebound.example.test"];
    const loopbackName = (await lookup(machine)).address;
    assert.ok(/^127\./.test(loopbackName) || loopbackName === "::1", `${machine} resolves to ${loopbackName}`);

    // The background page tries each host in each kind of load.
    const attempts = (label) => `<script>
(async () => {
  const hosts = ${JSON.stringify(hosts)};
  const url = (h, kind) => "http://" + h + ":${P}/" + kind;
  const settle = (e) => new Promise((done) => { e.onload = e.onerror = e.oncanplay = () => done(); setTimeout(done, 3000); });
  const frame = (doc) => { const f = document.createElement("iframe"); f.srcdoc = doc; document.body.appendChild(f); return settle(f); };
  for (const h of hosts) {
    const img = new Image(); img.src = url(h, "image"); await settle(img);
    const audio = document.createElement("audio"); audio.src = url(h, "media"); audio.load(); await settle(audio);
    const div = document.createElement("div");
    div.style.cssText = "width:10px;height:10px;background-image:url(" + url(h, "background") + ")";
    document.body.appendChild(div); getComputedStyle(div).backgroundImage;
    await frame("<script>location.href = " + JSON.stringify(url(h, "location")) + "<\\/script>");
    await frame('<meta http-equiv="refresh" content="0;url=' + url(h, "refresh") + '">');
  }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  parent.postMessage({ attemptsDone: "${label}" }, "*");
})();
</script>`;

    // The same attempts from a page of an http host on the internet (no
    // mixed-content rule holds it back), served by a mapped fixture. The
    // other hosts are not mapped: they go wherever the program's own network
    // code sends them (the simulated DNS answer aside).
    const fixture = await startServiceFixture({
      hosts: {
        [HOST]: (req, res) => {
          res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
          res.end(attempts("remote"));
        },
      },
    });
    const env = servicesEnv(sandbox, {
      hosts: { [HOST]: fixture.port },
      dns: { "rebound.example.test": "127.0.0.1" },
    });

    const pack = (name, app, page) => {
      const dir = join(sandbox.dirs.root, name);
      mkdirSync(dir);
      writeFileSync(join(dir, "config.json"), JSON.stringify({ name, iframe: { app } }));
      writeFileSync(join(dir, "index.css"), "body { background: transparent; }");
      if (page) writeFileSync(join(dir, "bg.html"), page);
      return dir;
    };
    const run = await startedWithShell(sandbox, env);
    const { driver } = run;
    const page = (body, ...a) => pageValue(driver, body, ...a);
    await page(`window.__seen = []; addEventListener("message", (e) => window.__seen.push(e.data)); return true;`);
    const select = async (dir) => {
      const installed = await page(`return await window["@infra/themepack"].installThemePackFromDirectory(a[0]);`, dir);
      await page(`await window["@infra/themepack"].selectTheme(a[0]); return true;`, installed);
    };

    for (const [label, app] of [
      ["inline", "@/bg.html"],
      ["remote", `http://${HOST}/attempts.html`],
    ]) {
      await select(pack(`Hostile ${label} loads`, app, attempts(label)));
      await waitFor(
        `every ${label} attempt`,
        async () => (await inPage(driver, `return window.__seen.some((d) => d && d.attemptsDone === a[0])`, label)).v,
        { timeoutMs: 120_000 },
      );
    }
    assert.deepEqual(
      fixture.requests.map((r) => r.path),
      ["/attempts.html"],
    );

    // The pack's own iframe address, for each host; each is followed by a
    // theme whose page does load, which shows the theme still works.
    for (const [i, h] of hosts.entries()) {
      await select(pack(`Hostile address ${i}`, `http://${h}:${P}/page.html`));
      await select(
        pack(
          `Working ${i}`,
          "@/bg.html",
          `<body style="background:#246"><script>parent.postMessage({ alive: ${i} }, "*");</script>`,
        ),
      );
      await waitFor(
        `the working theme after ${h}`,
        async () => (await inPage(driver, `return window.__seen.some((d) => d && d.alive === a[0])`, i)).v,
      );
      await waitFor(
        "its frame shown",
        async () =>
          (await inPage(driver, `return document.getElementById("themepack-iframe")?.style.opacity === "1"`)).v,
      );
    }

    assert.deepEqual(recorder.connections, [], "nothing reached a loopback listener");
    assert.match(await driver.getCurrentUrl(), /^qirvo:\/\/localhost\//);
  },
  { timeoutMs: 240_000 },
);
