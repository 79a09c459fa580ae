// The program's own commands from real pages: round trips from the three
// windows (and their neutral alert and confirm), the main-window guard,
// callers that must not reach any command, a native dialog cancelled by the
// user, and the opener's scheme check.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { handleOf, hostRoundTrip, inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { servicesEnv, startServiceFixture } from "../lib/services.mjs";

// The program with its three windows' bridges ready; `windows` maps labels to handles.
async function started({ hosts } = {}) {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, {
    env: hosts ? servicesEnv(sandbox, { hosts }) : sandbox.env,
    hiddenPages: true,
  });
  const windows = {};
  await waitFor("three windows with the bridge", async () => {
    if ((await driver.getAllWindowHandles()).length !== 3) return false;
    for (const label of ["main", "lyric", "minimode"]) windows[label] = await handleOf(driver, label);
    return true;
  });
  const invoke = (cmd, args) => inPage(driver, `return await window.__QIRVO_IPC__.invoke(...a);`, cmd, args);
  const use = (label) => driver.switchTo().window(windows[label]);
  return { sandbox, driver, windows, invoke, use };
}

test("commands round-trip from all three windows", async () => {
  const { sandbox, invoke, use, driver } = await started();
  for (const label of ["main", "lyric", "minimode"]) {
    await use(label);
    const context = await invoke("global_context_get");
    assert.equal(context.ok, true, JSON.stringify(context));
    assert.equal(context.v.platform, "linux");
    assert.equal(context.v.isWin10OrAbove, false);
    assert.equal(context.v.wayland, false);
    assert.equal(context.v.appPath.userData, join(sandbox.dirs.config, "QirvoPlayer"));
    // Members in their declared order, as the page sees them.
    const keys = await inPage(
      driver,
      `const c = await window.__QIRVO_IPC__.invoke("global_context_get"); return [Object.keys(c), Object.keys(c.appPath)];`,
    );
    assert.deepEqual(keys.v, [
      ["appVersion", "appPath", "platform", "wayland", "isWin10OrAbove", "updateConfigured", "themeStoreBases"],
      ["defaultDownloadPath", "temp", "userData", "res"],
    ]);

    const file = join(sandbox.dirs.root, `${label}.json`);
    assert.deepEqual(await invoke("fs_write_file", { path: file, content: `{"from":"${label}"}`, isBinary: false }), {
      ok: true,
      v: null,
    });
    assert.deepEqual(await invoke("fs_read_file", { path: file, encoding: "utf8" }), {
      ok: true,
      v: `{"from":"${label}"}`,
    });
    // Bytes reach the page as bytes.
    assert.deepEqual(
      await inPage(
        driver,
        `const b = await window.__QIRVO_IPC__.invoke("fs_read_file", { path: a[0] }); return [b instanceof Uint8Array, Array.from(b)];`,
        file,
      ),
      { ok: true, v: [true, [...Buffer.from(`{"from":"${label}"}`)]] },
    );
    // Argument errors and unknown names come back as texts.
    const bad = await invoke("fs_read_head", { path: file, length: 2.5 });
    assert.equal(bad.ok, false);
    assert.match(bad.e, /^invalid args `length` for command `fs_read_head`/);
    assert.deepEqual(await invoke("Global_context_get"), { ok: false, e: "command Global_context_get not found" });
    // alert, confirm and prompt show nothing and do not hold the page.
    const dialogs = await inPage(driver, `alert("x"); return [confirm("y"), prompt("z")];`);
    assert.deepEqual(dialogs, { ok: true, v: [false, null] });
    assert.equal((await invoke("global_context_get")).ok, true);
  }
});

test("get_diagnostic_logs from the lyric window is refused with the guard text", async () => {
  const { invoke, use } = await started();
  await use("lyric");
  assert.deepEqual(await invoke("get_diagnostic_logs"), { ok: false, e: "仅主窗口可以管理诊断日志" });
  assert.deepEqual(await invoke("clear_diagnostic_logs"), { ok: false, e: "仅主窗口可以管理诊断日志" });
  const entry = { source: "renderer", level: "info", timestamp: new Date().toISOString(), messages: ["from lyric"] };
  assert.deepEqual(await invoke("log_entry", { entry }), { ok: true, v: null });
  await use("main");
  const logs = await invoke("get_diagnostic_logs");
  assert.equal(logs.ok, true, JSON.stringify(logs));
});

// A page on another origin, served by a simulated service (frames of the
// application's windows cannot load loopback addresses).
const OTHER = "other.example";
function otherOriginPage(req, res) {
  res.writeHead(200, { "content-type": "text/html" });
  res.end(`<!doctype html><script>
    const report = (r) => parent.postMessage({ from: "other", ...r }, "*");
    const forged = () => new Promise((resolve) => {
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qirvo;
      if (!h) return resolve({ posted: false });
      h.postMessage(JSON.stringify({ token: "guess", cmd: "global_context_get" }) + "\\n{}")
        .then((v) => resolve({ posted: true, answer: v }), (e) => resolve({ posted: true, error: String(e) }));
    });
    forged().then((r) => report({ hasBridge: !!window.__QIRVO_IPC__, ...r }));
  </script>`);
}

test("an iframe, a page of another origin and a worker cannot invoke commands", async () => {
  const fixture = await startServiceFixture({ hosts: { [OTHER]: otherOriginPage } });
  const { invoke, use, driver } = await started({ hosts: { [OTHER]: fixture.port } });
  await use("main");
  // Same-origin srcdoc iframe: no bridge of its own, and a message posted
  // without the top frame's token is refused.
  let r = await inPage(
    driver,
    `const frame = document.createElement("iframe");
     frame.srcdoc = "<p>theme</p>";
     document.body.appendChild(frame);
     await new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
     const w = frame.contentWindow;
     const result = { hasBridge: !!w.__QIRVO_IPC__ };
     const h = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qirvo;
     result.canPost = !!h;
     if (h) {
       result.answer = await h.postMessage(JSON.stringify({ token: "guess", cmd: "fs_mkdir" }) + "\\n" + JSON.stringify({ path: "/tmp/qirvo-e2e-should-not-exist" }))
         .then((v) => JSON.parse(v), (e) => ({ rejected: String(e) }));
     }
     frame.remove();
     return result;`,
  );
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(r.v.hasBridge, false);
  // WebKit hands the message handlers to every frame: the host's token check
  // is what refuses it.
  assert.equal(r.v.canPost, true);
  assert.deepEqual(r.v.answer, { ok: false, error: "ipc refused: the caller is not this window's page" });

  // A sandboxed srcdoc iframe (how untrusted content is framed) cannot even
  // reach its parent's bridge.
  r = await inPage(
    driver,
    `const frame = document.createElement("iframe");
     frame.setAttribute("sandbox", "allow-scripts");
     frame.srcdoc = "<script>let r; try { r = { reached: !!parent.__QIRVO_IPC__ }; } catch (e) { r = { blocked: e.name }; } parent.postMessage({ from: 'sandboxed', ...r }, '*');<\\/script>";
     const got = new Promise((resolve) => addEventListener("message", (e) => e.data && e.data.from === "sandboxed" && resolve(e.data)));
     document.body.appendChild(frame);
     const v = await got;
     frame.remove();
     return v;`,
  );
  assert.deepEqual(r, { ok: true, v: { from: "sandboxed", blocked: "SecurityError" } });

  // A page of another origin in a frame.
  const url = `http://${OTHER}/`;
  r = await inPage(
    driver,
    `const frame = document.createElement("iframe");
     frame.src = a[0];
     const got = new Promise((resolve) => addEventListener("message", (e) => e.data && e.data.from === "other" && resolve(e.data)));
     document.body.appendChild(frame);
     const v = await got;
     frame.remove();
     return v;`,
    url,
  );
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(r.v.hasBridge, false);
  assert.equal(r.v.posted, true);
  assert.deepEqual(JSON.parse(r.v.answer), { ok: false, error: "ipc refused: the caller is not this window's page" });

  // A worker has no message handlers at all.
  r = await inPage(
    driver,
    `const src = "postMessage({ webkit: typeof webkit, bridge: typeof __QIRVO_IPC__ })";
     const worker = new Worker(URL.createObjectURL(new Blob([src], { type: "text/javascript" })));
     const v = await new Promise((resolve) => (worker.onmessage = (e) => resolve(e.data)));
     worker.terminate();
     return v;`,
  );
  assert.deepEqual(r, { ok: true, v: { webkit: "undefined", bridge: "undefined" } });

  // Nothing of the above reached a command.
  assert.deepEqual(await invoke("fs_is_folder", { path: "/tmp/qirvo-e2e-should-not-exist" }), { ok: true, v: false });
});

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
}

test("a native dialog cancelled by the user answers null", async () => {
  const { invoke, use, driver } = await started();
  await use("main");
  for (const [command, options] of [
    ["show_open_dialog", { title: "e2e open dialog", properties: ["openFile", "multiSelections"] }],
    ["show_save_dialog", { title: "e2e save dialog", defaultPath: "/tmp/backup.json" }],
  ]) {
    await inPage(
      driver,
      `window.__dialog = "pending";
       window.__QIRVO_IPC__.invoke(a[0], { options: a[1] }).then((v) => (window.__dialog = { v }), (e) => (window.__dialog = { e }));
       return true;`,
      command,
      options,
    );
    const id = await waitFor(`the ${command} window`, () => {
      try {
        return xdotool("search", "--onlyvisible", "--name", `^${options.title}$`).split("\n")[0];
      } catch {
        return null;
      }
    });
    // The page is still waiting while the dialog is open, though the host
    // answers other commands.
    await hostRoundTrip(driver);
    assert.equal((await inPage(driver, `return window.__dialog;`)).v, "pending");
    xdotool("windowfocus", "--sync", id);
    xdotool("key", "Escape");
    const answer = await waitFor(`the ${command} answer`, async () => {
      const v = (await inPage(driver, `return window.__dialog;`)).v;
      return v !== "pending" && v;
    });
    assert.deepEqual(answer, { v: null }, command);
  }
});

test("open_external refuses a file: URL", async () => {
  const { invoke, use } = await started();
  await use("lyric");
  assert.deepEqual(await invoke("open_external", { url: "file:///etc/passwd" }), {
    ok: false,
    e: "Not allowed to open url file:///etc/passwd",
  });
  assert.deepEqual(await invoke("open_external", { url: "javascript:alert(1)" }), {
    ok: false,
    e: "Not allowed to open url javascript:alert(1)",
  });
});
