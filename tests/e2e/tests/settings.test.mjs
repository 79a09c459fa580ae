// The settings page in the real program: every section with the stored
// values (and a picture of each), text fields that write when left, shortcut
// recording with real key presses, and a cache clear that keeps the data.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { handleOf, inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { findWindow, saveShot } from "../lib/x11.mjs";

const require = createRequire(new URL("../../../web/package.json", import.meta.url));
const { By, Key } = require("selenium-webdriver");

const STORED = {
  "normal.closeBehavior": "exit_app",
  "playMusic.defaultQuality": "high",
  "network.proxy.enabled": true,
  "network.proxy.host": "proxy.example",
  "network.proxy.port": "3128",
  "customize.brandName": "我的播放器",
  "shortCut.shortcuts": { "skip-next": { local: ["CmdOrCtrl", "Shift", "N"] } },
};

/** The program on its settings page; `run` evaluates in the window named. */
async function openSettings(config = STORED) {
  const sandbox = makeSandbox({ config });
  const { driver, programPid } = await startDriven(sandbox, { hiddenPages: true });
  await waitFor("three windows", async () => (await driver.getAllWindowHandles()).length === 3);
  const handles = { main: await handleOf(driver, "main"), lyric: await handleOf(driver, "lyric") };
  const run = async (label, body, ...args) => {
    await driver.switchTo().window(handles[label]);
    const r = await inPage(driver, body, ...args);
    assert.equal(r.ok, true, `${label}: ${JSON.stringify(r)}`);
    return r.v;
  };
  await waitFor("the main window's shell", () => run("main", `return !!document.querySelector(".l-app-shell");`), {
    timeoutMs: 30_000,
  });
  await run("main", `location.hash = "#/setting"; return true;`);
  await waitFor("the settings page", () =>
    run("main", `return !!document.querySelector(".p-setting .settings-card");`),
  );
  await driver.switchTo().window(handles.main);
  const openTab = async (label) => {
    await driver.switchTo().window(handles.main);
    const tabs = await driver.findElements(By.css(".p-setting .tab-bar__tab"));
    for (const tab of tabs) if ((await tab.getText()).trim() === label) await tab.click();
    await waitFor(`the ${label} section`, () =>
      run("main", `return document.querySelector(".p-setting .settings-card__title")?.textContent === a[0];`, label),
    );
  };
  return { sandbox, driver, programPid, run, openTab, handles };
}

test(
  "every section shows the stored values",
  async () => {
    const { driver, programPid, run, openTab } = await openSettings();
    const main = findWindow("main", programPid);
    const shot = (name) => main && saveShot(`settings-${name}`, main.id);
    const selects = () =>
      run("main", `return [...document.querySelectorAll(".p-setting .select")].map((s) => s.textContent.trim());`);

    await openTab("常规");
    assert.ok((await selects()).includes("退出应用"));
    assert.match(
      await run("main", `return document.querySelector(".p-setting__cache").textContent;`),
      /^(--|\d+\.\d (B|KB|MB|GB))$/,
    );
    shot("general");

    await openTab("播放");
    const playback = await selects();
    assert.ok(playback.includes("高音质"), playback.join("|"));
    assert.ok(playback.includes("系统默认"), "WebKitGTK offers only the system default output");
    shot("playback");

    await openTab("网络");
    const fields = await run(
      "main",
      `return [...document.querySelectorAll(".p-setting input")].map((i) => [i.value, i.disabled]);`,
    );
    assert.deepEqual(fields.slice(0, 2), [
      ["proxy.example", false],
      ["3128", false],
    ]);
    shot("network");

    await openTab("定制");
    assert.equal(await run("main", `return document.querySelector(".p-setting input").value;`), "我的播放器");
    shot("customize");

    await openTab("快捷键");
    const cells = await run(
      "main",
      `return Object.fromEntries([...document.querySelectorAll(".shortcut-cell")].map((c) => [c.dataset.command, c.textContent]));`,
    );
    assert.equal(cells["skip-next"], "Ctrl + Shift + N");
    assert.equal(cells["play/pause"], "未设置");
    shot("shortcuts");

    await openTab("下载");
    const folder = await run("main", `return document.querySelector(".download-settings__path").textContent;`);
    assert.equal(folder, await run("main", `return window.globalContext.appPath.defaultDownloadPath;`));
    shot("download");

    await openTab("歌词");
    assert.equal(await run("main", `return document.querySelectorAll(".p-setting .settings-row").length;`), 8);
    shot("lyrics");
  },
  { timeoutMs: 120_000 },
);

test(
  "a text field writes only when left, and the other windows hear it",
  async () => {
    const { driver, run, openTab } = await openSettings();
    await run(
      "lyric",
      `window.__patches = []; window["@infra/app-config"].onConfigUpdate((p) => window.__patches.push(p)); return true;`,
    );
    await openTab("网络");
    const host = await driver.findElement(By.css('[data-setting="network.proxy.host"]'));
    await host.click();
    await run("main", `document.querySelector('[data-setting="network.proxy.host"]').select(); return true;`);
    await host.sendKeys("proxy.lan");
    await new Promise((r) => setTimeout(r, 700));
    assert.deepEqual(
      await run("lyric", `return window.__patches.filter((p) => "network.proxy.host" in p);`),
      [],
      "nothing written while typing",
    );
    await run("main", `document.querySelector('[data-setting="network.proxy.port"]').focus(); return true;`);
    const seen = await waitFor("the write in the lyric window", async () => {
      const patches = await run("lyric", `return window.__patches.filter((p) => "network.proxy.host" in p);`);
      return patches.length > 0 && patches;
    });
    assert.deepEqual(seen, [{ "network.proxy.host": "proxy.lan" }]);
    const stored = await run("main", `return (await window["@infra/app-config"].syncConfig())["network.proxy.host"];`);
    assert.equal(stored, "proxy.lan");
  },
  { timeoutMs: 90_000 },
);

test(
  "a recorded shortcut sends its command; recording it for another action moves it",
  async () => {
    const { driver, run, openTab } = await openSettings();
    await openTab("快捷键");
    await run(
      "main",
      `window.__commands = []; window["@infra/app-sync"].onCommand("play/pause", () => window.__commands.push("play/pause")); window["@infra/app-sync"].onCommand("skip-next", () => window.__commands.push("skip-next")); return true;`,
    );
    const record = async (command) => {
      await driver.findElement(By.css(`.shortcut-cell[data-command="${command}"]`)).click();
      await waitFor("recording", () =>
        run(
          "main",
          `return document.querySelector('.shortcut-cell[data-command="${command}"]').classList.contains("is-active");`,
        ),
      );
      await driver
        .actions()
        .keyDown(Key.CONTROL)
        .keyDown(Key.SHIFT)
        .sendKeys("p")
        .keyUp(Key.SHIFT)
        .keyUp(Key.CONTROL)
        .perform();
      await waitFor("the recording to end", () =>
        run("main", `return !document.querySelector(".shortcut-cell.is-active");`),
      );
    };
    await record("play/pause");
    const stored = await run("main", `return (await window["@infra/app-config"].syncConfig())["shortCut.shortcuts"];`);
    assert.deepEqual(stored["play/pause"], { local: ["CmdOrCtrl", "Shift", "P"] });
    assert.equal(
      await run("main", `return document.querySelector('.shortcut-cell[data-command="play/pause"]').textContent;`),
      "Ctrl + Shift + P",
    );

    await driver.findElement(By.css(".p-setting__title")).click();
    await driver
      .actions()
      .keyDown(Key.CONTROL)
      .keyDown(Key.SHIFT)
      .sendKeys("p")
      .keyUp(Key.SHIFT)
      .keyUp(Key.CONTROL)
      .perform();
    await waitFor("the command on the bus", async () =>
      (await run("main", `return window.__commands;`)).includes("play/pause"),
    );

    await record("skip-next");
    const moved = await run(
      "main",
      `return Object.fromEntries([...document.querySelectorAll(".shortcut-cell")].map((c) => [c.dataset.command, c.textContent]));`,
    );
    assert.equal(moved["play/pause"], "未设置");
    assert.equal(moved["skip-next"], "Ctrl + Shift + P");
  },
  { timeoutMs: 90_000 },
);

test(
  "clearing the cache shows 0 B at once and keeps local storage and IndexedDB",
  async () => {
    const { driver, run, openTab } = await openSettings({});
    await run(
      "main",
      `localStorage.setItem("settings-e2e", "kept");
     await new Promise((resolve, reject) => {
       const open = indexedDB.open("QirvoPlayerKV");
       open.onupgradeneeded = () => { if (!open.result.objectStoreNames.contains("kv")) open.result.createObjectStore("kv"); };
       open.onsuccess = () => { const tx = open.result.transaction("kv", "readwrite"); tx.objectStore("kv").put("kept", "settings-e2e"); tx.oncomplete = () => { open.result.close(); resolve(); }; tx.onerror = () => reject(tx.error); };
       open.onerror = () => reject(open.error);
     });
     return true;`,
    );
    await openTab("常规");
    const buttons = await driver.findElements(By.css(".p-setting .btn"));
    for (const button of buttons) if ((await button.getText()).trim() === "清空缓存") await button.click();
    assert.equal(await run("main", `return document.querySelector(".p-setting__cache").textContent;`), "0 B");
    await new Promise((r) => setTimeout(r, 1000));
    await run("main", `location.reload(); return true;`);
    await waitFor("the reloaded shell", () => run("main", `return !!document.querySelector(".l-app-shell");`), {
      timeoutMs: 30_000,
    });
    const kept = await run(
      "main",
      `const ls = localStorage.getItem("settings-e2e");
     const idb = await new Promise((resolve) => {
       const open = indexedDB.open("QirvoPlayerKV");
       open.onsuccess = () => { const get = open.result.transaction("kv").objectStore("kv").get("settings-e2e"); get.onsuccess = () => resolve(get.result); get.onerror = () => resolve(null); };
       open.onerror = () => resolve(null);
     });
     return [ls, idb];`,
    );
    assert.deepEqual(kept, ["kept", "kept"]);
  },
  { timeoutMs: 90_000 },
);

/** A tinyproxy on loopback that names itself in the Via header it adds. */
async function startTinyproxy() {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-proxy-"));
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  const conf = join(dir, "tinyproxy.conf");
  writeFileSync(
    conf,
    `Port ${port}\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nViaProxyName "qirvo-settings-proxy"\n`,
  );
  const child = spawn("/usr/bin/tinyproxy", ["-d", "-c", conf], { stdio: "ignore" });
  onCleanup(() => child.kill("SIGKILL"));
  await waitFor("tinyproxy to listen", async () => {
    const res = await fetch(`http://127.0.0.1:${port}/`).catch(() => null);
    return res !== null;
  });
  return port;
}

test(
  "a proxy entered in the network section carries the relay's requests",
  async () => {
    const proxyPort = await startTinyproxy();
    // 127.0.0.2 is not on the proxy's bypass list, so a proxied request arrives with tinyproxy's Via header.
    const origin = createServer((req, res) => {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ via: req.headers.via ?? null }));
    });
    await new Promise((resolve) => origin.listen(0, "127.0.0.2", resolve));
    onCleanup(() => origin.close());
    const target = `http://127.0.0.2:${origin.address().port}/probe`;

    const { driver, run, openTab } = await openSettings({ "network.proxy.enabled": false });
    const relay = () =>
      run(
        "main",
        `const r = await window.__QIRVO_IPC__.invoke("http_request", { url: a[0], options: { method: "GET" } }); return JSON.parse(r.body).via;`,
        target,
      );
    assert.equal(await relay(), null, "direct while the proxy is off");

    await openTab("网络");
    await driver.findElement(By.css(".p-setting .toggle")).click();
    await waitFor("the fields to enable", () =>
      run("main", `return !document.querySelector('[data-setting="network.proxy.host"]').disabled;`),
    );
    for (const [key, text] of [
      ["network.proxy.host", "127.0.0.1"],
      ["network.proxy.port", String(proxyPort)],
    ]) {
      const field = await driver.findElement(By.css(`[data-setting="${key}"]`));
      await field.click();
      await field.sendKeys(text);
    }
    await driver.findElement(By.css(".p-setting__title")).click();
    await waitFor("the proxy settings stored", async () => {
      const config = await run("main", `return await window["@infra/app-config"].syncConfig();`);
      return config["network.proxy.port"] === String(proxyPort) && config["network.proxy.host"] === "127.0.0.1";
    });
    const via = await waitFor("a request through the proxy", async () => (await relay()) ?? false);
    assert.match(via, /qirvo-settings-proxy/);
  },
  { timeoutMs: 90_000 },
);

test(
  "typing into the settings' text fields keeps every key press while other settings are being saved",
  async () => {
    const { driver, run, openTab, programPid } = await openSettings({});
    await openTab("备份与恢复");
    await run(
      "main",
      `[...document.querySelectorAll(".radio-group__option")].find((o) => o.textContent.trim() === "WebDAV 备份").click(); return true;`,
    );
    await waitFor("the WebDAV fields", () =>
      run("main", `return !!document.querySelector('[data-setting="backup.webdav.url"]');`),
    );
    // Another setting saved again and again while the user types: each save
    // comes back to every window as a settings change.
    await run(
      "main",
      `const config = window["@infra/app-config"]; let n = 0;
       window.__saving = setInterval(() => config.setConfig({ "backup.resumeBehavior": n++ % 2 ? "append" : "overwrite" }), 20);
       return true;`,
    );
    const win = findWindow("main", programPid);
    const typeInto = async (setting, text) => {
      await driver.findElement(By.css(`[data-setting="${setting}"]`)).click();
      await waitFor("the field's focus", () =>
        run("main", `return document.activeElement?.dataset.setting === a[0];`, setting),
      );
      // Real key presses through the X server, at a typist's pace. The next
      // field is clicked only once this one shows them all: a click of the
      // driver does not queue behind key presses the page has yet to handle.
      execFileSync("xdotool", ["type", "--window", String(win.id), "--delay", "40", text]);
      await waitFor(
        `every key press in ${setting}`,
        async () => (await run("main", `return document.activeElement.value;`)) === text,
      );
    };
    const address = "http://nas.example.net:5005/dav/backup/";
    await typeInto("backup.webdav.url", address);
    await typeInto("backup.webdav.username", "listener");
    await typeInto("backup.webdav.password", "p4ss-word");
    await driver.findElement(By.css(".p-setting__title")).click();
    await run("main", `clearInterval(window.__saving); return true;`);
    const fields = await run(
      "main",
      `return ["url", "username", "password"].map((k) => document.querySelector('[data-setting="backup.webdav.' + k + '"]').value);`,
    );
    assert.deepEqual(fields, [address, "listener", "p4ss-word"]);
    const stored = await waitFor("the stored account", async () => {
      const config = await run("main", `return await window["@infra/app-config"].syncConfig();`);
      return config["backup.webdav.username"] === "listener" && config;
    });
    assert.equal(stored["backup.webdav.url"], address);
  },
  { timeoutMs: 120_000 },
);
