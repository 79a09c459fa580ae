// Backup and WebDAV sync in the real program against real servers (rclone and
// Apache with mod_dav): the settings section used as a user would, two
// devices racing through a gate that holds one device's requests, documents
// that must change nothing, a server that goes away mid-sync, and an
// overwrite restore undone from its snapshot.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { sleep, test, waitFor } from "../lib/harness.mjs";
import { handleOf, inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { makeTestCa, servicesEnv } from "../lib/services.mjs";
import { DAV_PASSWORD, DAV_USER, startGate, startWebDav } from "../lib/webdav.mjs";
import { findWindow, saveShot } from "../lib/x11.mjs";

const require = createRequire(new URL("../../../web/package.json", import.meta.url));
const { By, Key } = require("selenium-webdriver");

const song = (platform, id) => ({
  platform,
  id: String(id),
  title: `歌曲 ${id}`,
  artist: "e2e",
  album: "e2e",
  duration: 180,
});

/**
 * One device: the program in its own sandbox, on its main window, with the
 * test CA trusted through the simulated services when `ca` is given.
 */
async function startDevice({ ca } = {}) {
  // No settings file: the program makes its own.
  const sandbox = makeSandbox();
  // The password key in a key file: no keyring prompt over the windows.
  const env = { ...(ca ? servicesEnv(sandbox, { ca }) : sandbox.env), QIRVO_SECRET_KEY_STORE: "file" };
  const { driver, programPid } = await startDriven(sandbox, { env });
  await waitFor("three windows", async () => (await driver.getAllWindowHandles()).length === 3, { timeoutMs: 30_000 });
  const main = await handleOf(driver, "main");
  await driver.switchTo().window(main);
  const run = async (body, ...args) => {
    const r = await inPage(driver, body, ...args);
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.v;
  };
  await waitFor(
    "the backup service",
    () => run(`return !!window["@infra/backup"] && !!document.querySelector(".l-app-shell");`),
    {
      timeoutMs: 30_000,
    },
  );
  const device = {
    sandbox,
    driver,
    programPid,
    run,
    dataDir: join(sandbox.dirs.config, "QirvoPlayer", "qirvo-player-data"),
    /** Stores the account as the settings would after the user typed it. */
    account: (url, password = DAV_PASSWORD) =>
      run(
        `window["@infra/app-config"].setConfig({"backup.webdav.url": a[0], "backup.webdav.username": a[1], "backup.webdav.password": a[2]});
         await new Promise((r) => setTimeout(r, 50)); return true;`,
        url,
        DAV_USER,
        password,
      ),
    addSheet: (title, songs) =>
      run(
        `const s = window["@infra/music-sheet"]; const sheet = await s.createSheet({ title: a[0] });
         if (a[1].length) await s.addMusic(sheet.id, a[1]); return sheet.id;`,
        title,
        songs,
      ),
    /** {title: [platform:id, ...]} of every sheet. */
    sheets: () =>
      run(`const s = window["@infra/music-sheet"]; const out = {};
           for (const meta of await s.getAllSheets()) {
             const detail = await s.getSheetDetail(meta.id);
             out[meta.title] = detail.musicList.map((m) => m.platform + ":" + m.id);
           }
           return out;`),
    sync: () => run(`return await window["@infra/backup"].syncWebDAV();`),
    /** Starts a sync without waiting for it; its result lands in window.__sync. */
    startSync: () =>
      run(`window.__sync = null; window["@infra/backup"].syncWebDAV().then((r) => (window.__sync = r)); return true;`),
    syncResult: () => waitFor("the sync's result", () => run(`return window.__sync;`), { timeoutMs: 30_000 }),
    shot: (name) => {
      const win = findWindow("main", programPid);
      if (win) saveShot(name, win.id);
    },
  };
  return device;
}

/** The files under `dirs` that hold `text`. */
function filesHolding(text, ...dirs) {
  const found = spawnSync("grep", ["-rlF", "--", text, ...dirs], { encoding: "utf8" });
  return found.stdout.split("\n").filter(Boolean);
}

/** The sheets with their songs in a fixed order (the store puts the newest first). */
const sorted = (sheets) =>
  Object.fromEntries(Object.entries(sheets).map(([title, songs]) => [title, [...songs].sort()]));

const titlesIn = (text) => JSON.parse(text).musicSheets.map((s) => s.title);

// ---- the section, as a user uses it ------------------------------------------

async function openBackupSection(device) {
  const { run, driver } = device;
  await run(`location.hash = "#/setting"; return true;`);
  await waitFor("the settings page", () => run(`return !!document.querySelector(".p-setting .tab-bar__tab");`));
  for (const tab of await driver.findElements(By.css(".p-setting .tab-bar__tab")))
    if ((await tab.getText()).trim() === "备份与恢复") await tab.click();
  await waitFor("the backup section", () =>
    run(`return document.querySelector(".p-setting .settings-card__title")?.textContent === "备份与恢复";`),
  );
}

const clickText = (device, selector, text) =>
  device.run(
    `const el = [...document.querySelectorAll(a[0])].find((e) => e.textContent.trim() === a[1]);
     if (!el) throw new Error("no " + a[1]); el.scrollIntoView({ block: "center" }); el.click(); return true;`,
    selector,
    text,
  );

/** Waits for the open dialog's fade-in to end, for its picture. */
const settled = (device) =>
  waitFor("the dialog to settle", () =>
    device.run(`return getComputedStyle(document.querySelector(".modal")).opacity === "1";`),
  );

const toastTitles = (device) =>
  device.run(`return [...document.querySelectorAll(".toast__title")].map((t) => t.textContent);`);
const closeToasts = (device) =>
  device.run(`document.querySelectorAll(".toast__close").forEach((b) => b.click()); return true;`);

async function typeInto(device, setting, text) {
  const field = await device.driver.findElement(By.css(`[data-setting="${setting}"]`));
  await field.click();
  await device.run(`document.querySelector('[data-setting="' + a[0] + '"]').select(); return true;`, setting);
  await field.sendKeys(Key.BACK_SPACE);
  if (text) await field.sendKeys(text);
}

test(
  "a server that is gone or refuses the account is told in words, with the host at most and nothing of the password",
  async () => {
    const rclone = startWebDav("rclone");
    const a = await startDevice();
    await openBackupSection(a);
    await clickText(a, ".radio-group__option", "WebDAV 备份");
    const hintAfterSync = async () => {
      await clickText(a, ".backup-actions .btn", "立即同步");
      await waitFor("the failure hint", () =>
        a.run(`return document.querySelector(".backup-hint")?.dataset.phase === "error";`),
      );
      await closeToasts(a);
      return a.run(`return document.querySelector(".backup-hint").textContent;`);
    };
    // A one-letter password that the text of a refused connection would hold
    // ("port") if it were masked out of a finished text.
    await typeInto(a, "backup.webdav.url", rclone.url);
    await typeInto(a, "backup.webdav.username", DAV_USER);
    await typeInto(a, "backup.webdav.password", "p");
    rclone.stop();
    assert.equal(
      await hintAfterSync(),
      "同步失败：无法连接 WebDAV 服务器 127.0.0.1：连接被拒绝或无法到达，请检查地址、端口和网络",
    );
    a.shot("backup-webdav-server-gone");
    rclone.start();
    assert.equal(await hintAfterSync(), "同步失败：账号或密码错误（HTTP 401）");
  },
  { timeoutMs: 120_000 },
);
