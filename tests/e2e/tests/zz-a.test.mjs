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
