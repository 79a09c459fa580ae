// The music-service account's login window in the real program, against a
// loopback stand-in for the service: one window however often it is asked
// for, foreign pages in the default browser, a provider's popup, a foreign
// frame left in place, no bridge in any of its pages, a login that survives
// a restart and whose cookies go only to the service, and a logout that
// empties the jar.
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { findClientWindows, recordOpener, startDesktop } from "../lib/desktop.mjs";
import { FOREIGN_HOST, FRAME_HOST, PROVIDER_HOST, SERVICE_HOST, startNeteaseFixture } from "../lib/netease-fixture.mjs";
import { handleOf, inPage, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { requestClose, saveShot } from "../lib/x11.mjs";

const invoke = (driver, command, args = {}) =>
  pageValue(driver, `return await window.__QIRVO_IPC__.invoke(a[0], a[1]);`, command, args);

// The login window and its popups carry the login page's title.
const windowsWithRole = (role, pid) => findClientWindows(role, pid, { titlePrefix: "网易云音乐账号登录" });

// The WebDriver handle of the view showing a page of `host` (the driver is
// left on it).
async function handleOnHost(driver, host) {
  return waitFor(`a view on ${host}`, async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      const r = await inPage(driver, `return location.host;`);
      if (r.ok && r.v === host) return handle;
    }
    return null;
  });
}

// Loads `src` as a classic script: "loaded" or "refused".
const scriptLoad = (driver, src) =>
  pageValue(
    driver,
    `return await new Promise((r) => { const s = document.createElement("script"); s.src = a[0];
       s.onload = () => r("loaded"); s.onerror = () => r("refused"); document.head.appendChild(s); });`,
    src,
  );

const bridgeSeen = (driver) =>
  pageValue(
    driver,
    `return { ipc: typeof window.__QIRVO_IPC__, handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qirvo) };`,
  );

test(
  "the login window: one for two opens, foreign pages to the browser, a provider popup, no bridge, closing answers the wait",
  async () => {
    const service = await startNeteaseFixture();
    await startDesktop();
    const sandbox = makeSandbox();
    const opened = recordOpener(sandbox);
    const { driver, programPid } = await startDriven(sandbox, { env: service.env(sandbox) });
    const main = await handleOf(driver, "main");
    const appScript = await pageValue(driver, `return document.querySelector("script[src]").src;`);
    assert.equal(await scriptLoad(driver, appScript), "loaded");

    await invoke(driver, "netease_login_open");
    await invoke(driver, "netease_login_open");
    const login = await handleOnHost(driver, SERVICE_HOST);
    await waitFor("the login page", async () => (await inPage(driver, `return !!document.getElementById("title");`)).v);
    assert.equal(windowsWithRole("netease-login", programPid).length, 1);
    assert.deepEqual(await bridgeSeen(driver), { ipc: "undefined", handler: false });
    // The application's files are not served to the login page.
    assert.equal(await scriptLoad(driver, appScript), "refused");

    // The foreign frame loads in place and opens nothing.
    await waitFor("the frame's request", () => service.requests.some((r) => r.host === FRAME_HOST));
    await pageValue(
      driver,
      `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`,
    );
    saveShot("netease-login-window");

    // A link off the login domains goes to the default browser; the window
    // stays on its page.
    await pageValue(driver, `document.getElementById("foreign").click(); return true;`);
    await waitFor("the browser to get the foreign page", () => opened().includes(`https://${FOREIGN_HOST}/terms`));
    assert.equal(await pageValue(driver, `return location.host + location.pathname;`), `${SERVICE_HOST}/`);
    assert.ok(await pageValue(driver, `return !!document.getElementById("title");`));

    // The provider's popup opens in a window of its own, also without a bridge.
    await pageValue(driver, `document.getElementById("provider").click(); return true;`);
    await handleOnHost(driver, PROVIDER_HOST);
    assert.deepEqual(await bridgeSeen(driver), { ipc: "undefined", handler: false });
    await waitFor("the popup's window", () => windowsWithRole("netease-login-popup", programPid).length === 1);
    assert.deepEqual(
      opened().filter((u) => !u.includes(FOREIGN_HOST)),
      [],
      "only the foreign page went to the browser",
    );

    // The user closes the login window while the page waits for the login:
    // the wait answers false, the popup goes too, and closing again is fine.
    await driver.switchTo().window(main);
    await pageValue(
      driver,
      `window.__wait = "pending"; window.__QIRVO_IPC__.invoke("netease_login_wait").then((v) => (window.__wait = v)); return true;`,
    );
    const [loginWindow] = windowsWithRole("netease-login", programPid);
    requestClose(loginWindow.id);
    await waitFor("the wait's answer", async () => (await pageValue(driver, `return window.__wait;`)) === false);
    await waitFor("the popup to close", () => windowsWithRole("netease-login-popup", programPid).length === 0);
    assert.equal(await invoke(driver, "netease_login_close"), null);
    assert.deepEqual(await invoke(driver, "netease_session"), { loggedIn: false, csrf: "", loginWindowOpen: false });
    assert.equal(login.length > 0, true);
  },
  { timeoutMs: 120_000 },
);

test(
  "a login in the window survives a restart, its cookies go to the service only, and logout empties the jar",
  async () => {
    const service = await startNeteaseFixture({
      api: (req, res) => {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ code: 200, path: req.url }));
      },
    });
    const sandbox = makeSandbox();
    const env = service.env(sandbox);
    const first = await startDriven(sandbox, { env });
    let driver = first.driver;
    const main = await handleOf(driver, "main");
    await invoke(driver, "netease_login_open");
    await pageValue(
      driver,
      `window.__wait = "pending"; window.__QIRVO_IPC__.invoke("netease_login_wait").then((v) => (window.__wait = v)); return true;`,
    );
    // The empty session cookie of the login page is no login.
    await handleOnHost(driver, SERVICE_HOST);
    await waitFor("the login page", async () => (await inPage(driver, `return !!document.getElementById("login");`)).v);
    await driver.switchTo().window(main);
    assert.equal((await invoke(driver, "netease_session")).loggedIn, false);

    await handleOnHost(driver, SERVICE_HOST);
    await pageValue(driver, `document.getElementById("login").click(); return true;`);
    await driver.switchTo().window(main);
    await waitFor("the wait's answer", async () => (await pageValue(driver, `return window.__wait;`)) === true);
    assert.deepEqual(await invoke(driver, "netease_session"), {
      loggedIn: true,
      csrf: "csrf-token-1",
      loginWindowOpen: true,
    });
    assert.equal(await invoke(driver, "netease_login_close"), null);

    // The jar is a private file in a private folder of the profile.
    const webview = join(sandbox.dirs.data, "com.qirvo.player", "webview");
    assert.equal(statSync(webview).mode & 0o777, 0o700);
    assert.equal(statSync(join(webview, "cookies.sqlite")).mode & 0o777, 0o600);

    // Requests carry the HttpOnly session cookie to the service.
    const answer = await invoke(driver, "netease_request", { method: "POST", path: "/weapi/ping", body: "params=x" });
    assert.equal(answer.statusCode, 200);
    const sent = service.requests.filter((r) => r.path === "/weapi/ping");
    assert.equal(sent.length, 1);
    assert.match(sent[0].headers.cookie, /MUSIC_U=session-of-tester/);
    assert.match(sent[0].headers.cookie, /__csrf=csrf-token-1/);

    // The next start finds the session.
    await first.stop();
    const second = await startDriven(sandbox, { env });
    driver = second.driver;
    await handleOf(driver, "main");
    assert.deepEqual(await invoke(driver, "netease_session"), {
      loggedIn: true,
      csrf: "csrf-token-1",
      loginWindowOpen: false,
    });

    assert.equal(await invoke(driver, "netease_logout"), null);
    assert.deepEqual(await invoke(driver, "netease_session"), { loggedIn: false, csrf: "", loginWindowOpen: false });
    await invoke(driver, "netease_request", { method: "GET", path: "/api/after" });
    const after = service.requests.filter((r) => r.path === "/api/after");
    assert.equal(after.length, 1);
    assert.equal(after[0].headers.cookie, undefined);
  },
  { timeoutMs: 150_000 },
);

test(
  "the login window sends nothing over plain http: a page, a redirect, a frame, a picture, a fetch, a form and a popup",
  async () => {
    // The fixture answers plain http on the same names (its requests say
    // which were over TLS): it is the recorder of anything sent in the clear.
    const service = await startNeteaseFixture({
      api: (req, res) => {
        if (req.url === "/to-plain") {
          res.writeHead(302, { Location: `http://${SERVICE_HOST}/redirected` });
          return res.end();
        }
        res.writeHead(404).end();
      },
    });
    await startDesktop();
    const sandbox = makeSandbox();
    const opened = recordOpener(sandbox);
    const { driver } = await startDriven(sandbox, { env: service.env(sandbox) });
    const main = await handleOf(driver, "main");
    await invoke(driver, "netease_login_open");
    await handleOnHost(driver, SERVICE_HOST);
    await waitFor("the login page", async () => (await inPage(driver, `return !!document.getElementById("title");`)).v);

    const plain = (path) => `http://${SERVICE_HOST}${path}`;
    // Subresources: each ends refused (or the frame stays empty).
    const outcomes = await pageValue(
      driver,
      `const load = (tag, attr, url) => new Promise((done) => {
         const e = document.createElement(tag);
         e.onload = () => done("loaded"); e.onerror = () => done("refused");
         e[attr] = url; document.body.appendChild(e);
       });
       const r = {};
       r.image = await load("img", "src", a[0] + "/image");
       r.script = await load("script", "src", a[0] + "/script");
       r.fetch = await fetch(a[0] + "/fetch", { mode: "no-cors" }).then(() => "loaded", () => "refused");
       r.socket = await new Promise((done) => {
         try { const w = new WebSocket(a[1] + "/socket"); w.onopen = () => done("open"); w.onerror = () => done("refused"); }
         catch (e) { done("refused"); }
       });
       const f = document.createElement("iframe"); f.src = a[0] + "/frame"; document.body.appendChild(f);
       const form = document.createElement("form"); form.method = "post"; form.action = a[0] + "/form"; form.target = "sink";
       const sink = document.createElement("iframe"); sink.name = "sink"; document.body.appendChild(sink);
       document.body.appendChild(form); form.submit();
       navigator.sendBeacon(a[0] + "/beacon", "x");
       return r;`,
      `http://${SERVICE_HOST}`,
      `ws://${SERVICE_HOST}`,
    );
    assert.deepEqual(outcomes, { image: "refused", script: "refused", fetch: "refused", socket: "refused" });
    // A popup asked for over http goes to the browser, not to a window.
    await pageValue(driver, `window.open(a[0]); return true;`, plain("/popup"));
    await waitFor("the browser to get the popup", () => opened().includes(plain("/popup")));
    // A redirect from https to http stops before the http request.
    await pageValue(driver, `location.href = a[0]; return true;`, `https://${SERVICE_HOST}/to-plain`);
    await waitFor("the redirect's request", () => service.requests.some((r) => r.path === "/to-plain"));
    // A top-level page over http goes to the browser; the window stays on its page.
    await handleOnHost(driver, SERVICE_HOST);
    await pageValue(driver, `location.href = a[0]; return true;`, plain("/page"));
    await waitFor("the browser to get the page", () => opened().includes(plain("/page")));
    assert.equal(await pageValue(driver, `return location.protocol;`), "https:");

    // A last https request through the same window proves the earlier ones
    // had their chance to be sent.
    await pageValue(driver, `await fetch("/after", { mode: "no-cors" }); return true;`);
    await waitFor("the last request", () => service.requests.some((r) => r.path === "/after"));
    assert.deepEqual(
      service.requests.filter((r) => !r.tls).map((r) => r.path),
      [],
      "nothing reached the service over plain http",
    );
    await driver.switchTo().window(main);
    assert.equal(await invoke(driver, "netease_login_close"), null);
  },
  { timeoutMs: 120_000 },
);
