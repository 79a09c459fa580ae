// The native half of the bridge from a real page: events across windows,
// the permission table, the opener's scope, unknown commands.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { handleOf, inPage, makeSandbox, startDriven } from "../lib/program.mjs";

test("an event emitted in one window reaches the listeners of every window, in order", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, { hiddenPages: true });
  await waitFor("three windows with the bridge", async () => {
    const handles = await driver.getAllWindowHandles();
    if (handles.length !== 3) return false;
    for (const label of ["main", "lyric", "minimode"]) await handleOf(driver, label);
    return true;
  });

  const lyric = await handleOf(driver, "lyric");
  await driver.switchTo().window(lyric);
  let r = await inPage(
    driver,
    `window.__got = [];
     const id = await window.__QIRVO_IPC__.listen("e2e-seq", (p) => window.__got.push(p));
     return id;`,
  );
  assert.equal(r.ok, true, JSON.stringify(r));

  const main = await handleOf(driver, "main");
  await driver.switchTo().window(main);
  r = await inPage(
    driver,
    `window.__mine = [];
     await window.__QIRVO_IPC__.listen("e2e-seq", (p) => window.__mine.push(p.n));
     for (let n = 0; n < 50; n++) window.__QIRVO_IPC__.emit("e2e-seq", { n, text: "歌词 \\u2028 </script>" });
     await window.__QIRVO_IPC__.emit("e2e-seq", { n: 50, text: "" });
     return true;`,
  );
  assert.equal(r.ok, true, JSON.stringify(r));
  await waitFor(
    "the emitter's own listener",
    async () => (await inPage(driver, `return window.__mine.length;`)).v === 51,
  );
  assert.deepEqual((await inPage(driver, `return window.__mine;`)).v, [...Array(51).keys()]);

  await driver.switchTo().window(lyric);
  const got = await waitFor("the lyric window's listener", async () => {
    const v = (await inPage(driver, `return window.__got;`)).v;
    return v.length === 51 && v;
  });
  assert.deepEqual(
    got.map((p) => p.n),
    [...Array(51).keys()],
  );
  assert.equal(got[0].text, "歌词 \u2028 </script>");

  // After unlisten nothing more arrives.
  r = await inPage(
    driver,
    `window.__after = [];
     const id = await window.__QIRVO_IPC__.listen("e2e-after", (p) => window.__after.push(p));
     await window.__QIRVO_IPC__.unlisten("e2e-after", id);
     await window.__QIRVO_IPC__.emit("e2e-after", 1);
     // Events arrive in the order they were sent: one sent after it arrives after it would have.
     await new Promise((resolve) => window.__QIRVO_IPC__.listen("e2e-after-barrier", resolve).then(() => window.__QIRVO_IPC__.emit("e2e-after-barrier", 1)));
     return window.__after.length;`,
  );
  assert.deepEqual(r, { ok: true, v: 0 });
});

test("built-in operations follow the permission table and the opener's scope", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  const call = (cmd, args) => inPage(driver, `return await window.__QIRVO_IPC__.invoke(...a);`, cmd, args);
  assert.deepEqual(await call("plugin:window|show", {}), {
    ok: false,
    e: "Command plugin:window|show not allowed by ACL",
  });
  assert.deepEqual(await call("plugin:dialog|open", {}), {
    ok: false,
    e: "Command plugin:dialog|open not allowed by ACL",
  });
  assert.deepEqual(await call("plugin:opener|open_url", { url: "file:///etc/passwd" }), {
    ok: false,
    e: "Not allowed to open url file:///etc/passwd",
  });
  assert.deepEqual(await call("plugin:opener|open_url", { url: "HTTPS://example.com/" }), {
    ok: false,
    e: "Not allowed to open url HTTPS://example.com/",
  });
  assert.deepEqual(await call("plugin:opener|open_url", { url: "https://example.com/", with: "firefox" }), {
    ok: false,
    e: "Not allowed to open url https://example.com/ with firefox",
  });
  assert.deepEqual(await call("plugin:event|listen", { event: "bad event!", id: 1 }), {
    ok: false,
    e: "invalid event name",
  });
  assert.deepEqual(await call("no_such_command", {}), { ok: false, e: "command no_such_command not found" });
  // The developer tools open only in debug builds; the call itself is granted.
  assert.deepEqual(await call("plugin:webview|internal_toggle_devtools", {}), { ok: true, v: null });
});

test("the host reads only the header line; the argument text is read, depth-limited, where the command runs", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  // Raw posts from the page itself: without the token they never reach a
  // command, and a broken header is named as such.
  const raw = (text) =>
    inPage(
      driver,
      `return await window.webkit.messageHandlers.qirvo.postMessage(a[0]).then((v) => JSON.parse(v));`,
      text,
    );
  for (const [text, error] of [
    ['{"token":"guess","cmd":"fs_mkdir","args":{}}', "ipc refused: invalid message: no header line"],
    ['{"token":"guess",\n{}', null],
    ['{"token":1,"cmd":"fs_mkdir"}\n{}', "ipc refused: invalid message"],
    ['["guess","fs_mkdir"]\n{}', "ipc refused: invalid message"],
    ['{"token":"guess","cmd":"fs_mkdir"}\n{"path":', "ipc refused: the caller is not this window's page"],
  ]) {
    const r = await raw(text);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.v.ok, false, text);
    if (error) assert.equal(r.v.error, error, text);
    else assert.match(r.v.error, /^ipc refused: invalid message: /, text);
  }

  // Too deep for the file-work queue's reader: refused there, nothing written.
  const file = `${sandbox.dirs.root}/deep.txt`;
  const call = (cmd, args) => inPage(driver, `return await window.__QIRVO_IPC__.invoke(...a);`, cmd, args);
  let r = await inPage(
    driver,
    `let deep = "x"; for (let i = 0; i < 200; i++) deep = [deep];
     return await window.__QIRVO_IPC__.invoke("fs_write_file", { path: a[0], content: deep, isBinary: false });`,
    file,
  );
  assert.equal(r.ok, false);
  assert.match(r.e, /^invalid args `\w+` for command `fs_write_file`: recursion limit exceeded/);
  assert.deepEqual(await call("fs_is_file", { path: file }), { ok: true, v: false });
  // Text that needs escaping survives the trip untouched.
  const content = 'line\n"quoted" 歌词 \u2028 \\ end';
  assert.deepEqual(await call("fs_write_file", { path: file, content, isBinary: false }), { ok: true, v: null });
  assert.deepEqual(await call("fs_read_file", { path: file, encoding: "utf8" }), { ok: true, v: content });
});

test("large argument texts go ahead as an upload; calls keep their order and their checks", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  // Fired together: each read runs on the file queue after the write called
  // before it, large (uploaded) or small.
  let r = await inPage(
    driver,
    `const ipc = window.__QIRVO_IPC__; const path = a[0];
     const big = (n) => n + " 歌词 \\"lyric\\" \\u2028 ".repeat(120000);
     const calls = [];
     for (const content of [big(1), "small", big(2), "", big(3)]) {
       calls.push(ipc.invoke("fs_write_file", { path, content, isBinary: false }));
       calls.push(ipc.invoke("fs_read_file", { path, encoding: "utf8" }).then((v) => v === content));
     }
     const deep = [];
     let inner = deep; for (let i = 0; i < 200; i++) { const next = []; inner.push(next); inner = next; }
     const refused = await ipc.invoke("fs_write_file", { path, content: deep, padding: "x".repeat(1100000) })
       .then(() => "written", (e) => e);
     // A long text with a lone surrogate has no exact UTF-8: it stays in the
     // argument text, which the host refuses whole.
     const lone = await ipc.invoke("fs_write_file", { path: path + ".lone", content: "x".repeat(300000) + "\\ud800", isBinary: false })
       .then(() => "written", (e) => e);
     const loneWritten = await ipc.invoke("fs_is_file", { path: path + ".lone" });
     // Found in a later part, after the first went ahead: the host drops
     // what arrived (one call more than uploads may wait unclaimed), and the
     // next large call still goes through.
     const late = [];
     for (let i = 0; i < 17; i++)
       late.push(await ipc.invoke("fs_write_file", { path: path + ".late", content: "x".repeat(1048577) + "\udc00", isBinary: false })
         .then(() => "written", (e) => e));
     const after = await ipc.invoke("fs_write_file", { path: path + ".after", content: big(4), isBinary: false }).then(() => "written", (e) => e);
     const lateWritten = await ipc.invoke("fs_is_file", { path: path + ".late" });
     return { reads: (await Promise.all(calls)).filter((_, i) => i % 2 === 1), big: big(1).length, refused, lone, loneWritten,
       late: [...new Set(late)], after, lateWritten };`,
    `${sandbox.dirs.root}/order.txt`,
  );
  assert.equal(r.ok, true, JSON.stringify(r).slice(0, 500));
  assert.ok(r.v.big > 1048576, "the large texts are above the upload threshold");
  assert.deepEqual(r.v.reads, [true, true, true, true, true]);
  assert.match(r.v.refused, /^invalid args `\w+` for command `fs_write_file`: recursion limit exceeded/);
  assert.match(r.v.lone, /^invalid args `\w+` for command `fs_write_file`: the argument object is not valid JSON/);
  assert.equal(r.v.loneWritten, false);
  assert.equal(r.v.late.length, 1);
  assert.match(r.v.late[0], /^invalid args `\w+` for command `fs_write_file`: the argument object is not valid JSON/);
  assert.deepEqual([r.v.after, r.v.lateWritten], ["written", false]);

  // The upload address wants this view's token, like a message.
  r = await inPage(
    driver,
    `const send = (init) => fetch("/__ipc_body/1", init).then(async (res) => [res.status, await res.text()]);
     return [
       await send({ method: "POST", body: "{}" }),
       await send({ method: "POST", headers: { "X-Qirvo-Token": "guess" }, body: "{}" }),
       await send({}),
     ];`,
  );
  const refusal = [403, "ipc refused: the caller is not this window's page"];
  assert.deepEqual(r, { ok: true, v: [refusal, refusal, refusal] });
});

test("large answers and uploads from each window: text as text, bytes as bytes, pieces checked", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, { hiddenPages: true });
  await waitFor("three windows with the bridge", async () => {
    if ((await driver.getAllWindowHandles()).length !== 3) return false;
    for (const label of ["main", "lyric", "minimode"]) await handleOf(driver, label);
    return true;
  });
  // About 3 MB: the upload goes in parts (the first boundary falls inside a
  // surrogate pair), the answers come in pieces.
  const roundTrip = `const ipc = window.__QIRVO_IPC__; const path = a[0];
     const head = a[1] + "x".repeat(1048575 - a[1].length) + "\\ud83c\\udfb5";
     const content = head + "歌词 \\"lyric\\" \\ud83c\\udfb5 \\u2028 ".repeat(100000);
     await ipc.invoke("fs_write_file", { path, content, isBinary: false });
     const text = await ipc.invoke("fs_read_file", { path, encoding: "utf8" });
     const bytes = await ipc.invoke("fs_read_file", { path });
     const expected = new TextEncoder().encode(content);
     const same = (x, y) => x instanceof Uint8Array && x.length === y.length && x.every((b, i) => b === y[i]);
     const raw = Uint8Array.from({ length: 300000 }, (_, i) => (i * 7) & 255);
     await ipc.invoke("fs_write_file", { path: path + ".bin", content: Array.from(raw), isBinary: true });
     const back = await ipc.invoke("fs_read_file", { path: path + ".bin" });
     return { text: text === content, bytes: same(bytes, expected), binary: same(back, raw), size: expected.length };`;
  for (const label of ["main", "lyric", "minimode"]) {
    await driver.switchTo().window(await handleOf(driver, label));
    const r = await inPage(driver, roundTrip, `${sandbox.dirs.root}/${label}.txt`, label);
    assert.equal(r.ok, true, JSON.stringify(r).slice(0, 500));
    assert.deepEqual(
      { ...r.v, size: r.v.size > 3_000_000 },
      { text: true, bytes: true, binary: true, size: true },
      label,
    );
  }

  // A piece of a parked answer wants this view's token and a known id.
  let r = await inPage(
    driver,
    `const channel = window.webkit.messageHandlers.qirvo;
     const ask = (token) => channel.postMessage(JSON.stringify({ token, cmd: "", reply: "0".repeat(32) }) + "\\n")
       .then(() => "answered", (e) => (e && e.message) || String(e));
     return [await ask("guess"), await ask(undefined)];`,
  );
  const refusal = "ipc refused: the caller is not this window's page";
  assert.deepEqual(r, { ok: true, v: [refusal, refusal] });

  // A page that reloads while its large answer and a large upload are on
  // the way starts clean: its own uploads, numbered from the start again,
  // arrive whole.
  await driver.executeScript(
    `const ipc = window.__QIRVO_IPC__;
     ipc.invoke("fs_write_file", { path: arguments[0] + ".left", content: "歌".repeat(8000000), isBinary: false });
     ipc.invoke("fs_read_file", { path: arguments[0] }); location.reload();`,
    `${sandbox.dirs.root}/minimode.txt`,
  );
  await waitFor("the reloaded page", async () => {
    const v = await inPage(driver, `return !!window.__QIRVO_IPC__ && document.readyState === "complete";`).catch(
      () => null,
    );
    return v && v.ok && v.v;
  });
  r = await inPage(
    driver,
    `return (await window.__QIRVO_IPC__.invoke("fs_read_file", { path: a[0] })).length;`,
    `${sandbox.dirs.root}/main.txt`,
  );
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.ok(r.v > 3_000_000);
  r = await inPage(driver, roundTrip, `${sandbox.dirs.root}/reloaded.txt`, "reloaded");
  assert.equal(r.ok, true, JSON.stringify(r).slice(0, 500));
  assert.deepEqual({ ...r.v, size: r.v.size > 3_000_000 }, { text: true, bytes: true, binary: true, size: true });
});

test("a settings change made in one window reaches every window as app-config-update", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, { hiddenPages: true });
  await waitFor("three windows", async () => (await driver.getAllWindowHandles()).length === 3);
  for (const label of ["main", "lyric", "minimode"]) {
    await driver.switchTo().window(await handleOf(driver, label));
    const r = await inPage(
      driver,
      `window.__updates = [];
       await window.__QIRVO_IPC__.listen("app-config-update", (p) => window.__updates.push(p));
       return true;`,
    );
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  await driver.switchTo().window(await handleOf(driver, "minimode"));
  const set = await inPage(driver, `return await window.__QIRVO_IPC__.invoke("app_config_set", a[0]);`, {
    config: { "lyric.fontSize": 30 },
  });
  assert.deepEqual(set, { ok: true, v: null });
  for (const label of ["main", "lyric", "minimode"]) {
    await driver.switchTo().window(await handleOf(driver, label));
    const updates = await waitFor(`the update in ${label}`, async () => {
      const v = (await inPage(driver, `return window.__updates;`)).v;
      return v.length > 0 && v;
    });
    assert.deepEqual(updates, [{ patch: { "lyric.fontSize": 30 }, source: "ovane" }], label);
  }
});

test("frames inside the page get no bridge and cannot post to the host", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  const r = await inPage(
    driver,
    `const results = {};
     for (const [name, attrs] of [["same-origin", {}], ["sandboxed", { sandbox: "allow-scripts" }]]) {
       const frame = document.createElement("iframe");
       for (const [k, v] of Object.entries(attrs)) frame.setAttribute(k, v);
       frame.srcdoc = "<script>window.__probe = async () => {" +
         "const out = { bridge: typeof window.__QIRVO_IPC__ };" +
         "const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qirvo;" +
         "if (!channel) { out.post = 'no channel'; return out; }" +
         "try { out.post = await channel.postMessage(JSON.stringify({ token: 'guess', cmd: 'app_config_sync' }) + '\\\\n{}'); }" +
         "catch (e) { out.post = 'rejected: ' + (e && e.message || e); }" +
         "return out; };" +
         "window.addEventListener('message', async (e) => { if (e.data === 'probe') parent.postMessage({ result: await window.__probe() }, '*'); });" +
         "parent.postMessage({ ready: true }, '*');<\\/script>";
       const ready = new Promise((resolve) => window.addEventListener("message", function once(e) {
         if (e.source === frame.contentWindow) { window.removeEventListener("message", once); resolve(); }
       }));
       document.body.appendChild(frame);
       await ready;
       if (name === "same-origin") {
         results[name] = await frame.contentWindow.__probe();
       } else {
         // An opaque origin: ask the frame to run its probe and post the result.
         results[name] = await new Promise((resolve) => {
           window.addEventListener("message", function once(e) {
             if (e.source === frame.contentWindow && e.data && e.data.result) {
               window.removeEventListener("message", once);
               resolve(e.data.result);
             }
           });
           frame.contentWindow.postMessage("probe", "*");
         });
       }
     }
     return results;`,
  );
  assert.equal(r.ok, true, JSON.stringify(r));
  for (const [name, result] of Object.entries(r.v)) {
    assert.equal(result.bridge, "undefined", `${name}: no bridge object in a frame`);
    if (result.post === "no channel") continue;
    const answer = JSON.parse(result.post);
    assert.equal(answer.ok, false, `${name}: ${result.post}`);
    assert.match(answer.error, /^ipc refused/, name);
  }
});
