// Backup and WebDAV sync in the real program against real servers (rclone and
// Apache with mod_dav): the settings section used as a user would, two
// devices racing through a gate that holds one device's requests, documents
// that must change nothing, a server that goes away mid-sync, and an
// overwrite restore undone from its snapshot.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { answerFileDialog as typeIntoFileDialog } from "../lib/desktop.mjs";
import { handleOf, inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { makeTestCa, servicesEnv } from "../lib/services.mjs";
import { DAV_PASSWORD, DAV_USER, DOCUMENT, startGate, startWebDav } from "../lib/webdav.mjs";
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
    account: async (url, password = DAV_PASSWORD) => {
      await run(
        `window["@infra/app-config"].setConfig({"backup.webdav.url": a[0], "backup.webdav.username": a[1], "backup.webdav.password": a[2]}); return true;`,
        url,
        DAV_USER,
        password,
      );
      // Stored once the host's settings hold it.
      await waitFor("the account stored", async () => {
        const c = await run(`return await window.__QIRVO_IPC__.invoke("app_config_sync");`);
        return c["backup.webdav.url"] === url && c["backup.webdav.username"] === DAV_USER;
      });
    },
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
  // The start may still move to its first page: the settings are asked for until they show.
  await waitFor(
    "the settings page",
    () =>
      run(
        `if (location.hash !== "#/setting") location.hash = "#/setting"; return !!document.querySelector(".p-setting .tab-bar__tab");`,
      ),
    { timeoutMs: 30_000 },
  );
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
  "the section backs up, tests and syncs a WebDAV account as a user would; a second device restores it",
  async () => {
    const tls = makeTestCa();
    const apache = startWebDav("apache", { tls });
    const a = await startDevice({ ca: tls.caFile });
    await a.addSheet("跑步", [song("e2e", 1), song("e2e", 2), song("e2e", 3)]);
    await a.addSheet("睡前", [song("e2e", 4)]);
    await openBackupSection(a);
    await clickText(a, ".radio-group__option", "WebDAV 备份");
    await waitFor("the WebDAV fields", () =>
      a.run(`return !!document.querySelector('[data-setting="backup.webdav.url"]');`),
    );

    // An http address elsewhere gets the warning; the server's own address does not.
    await typeInto(a, "backup.webdav.url", "http://nas.example.net/dav/");
    await waitFor("the http warning", () =>
      a.run(`return document.querySelector(".backup-warning")?.textContent ?? false;`),
    );
    a.shot("backup-webdav-http-warning");

    // The switch with no password stays off and says what is missing.
    await typeInto(a, "backup.webdav.url", apache.url);
    await typeInto(a, "backup.webdav.username", DAV_USER);
    await a.driver.findElement(By.css(".toggle")).click();
    await waitFor("the incomplete-account toast", async () =>
      (await toastTitles(a)).includes("同步失败：URL、账号、密码不可为空"),
    );
    assert.equal(await a.run(`return document.querySelector(".toggle").classList.contains("is-on");`), false);
    await closeToasts(a);

    // A wrong password, then the right one, through 「测试连接」.
    await typeInto(a, "backup.webdav.password", "not-the-password");
    await clickText(a, ".backup-actions .btn", "测试连接");
    await waitFor("the failure toast", async () => (await toastTitles(a)).includes("WebDAV 连接失败"));
    a.shot("backup-webdav-test-failed");
    await closeToasts(a);
    await typeInto(a, "backup.webdav.password", DAV_PASSWORD);
    await clickText(a, ".backup-actions .btn", "测试连接");
    await waitFor("the success toast", async () => (await toastTitles(a)).includes("WebDAV 连接成功"));
    await closeToasts(a);

    await clickText(a, ".backup-actions .btn", "立即同步");
    await waitFor("the pushed toast", async () => (await toastTitles(a)).includes("已将本地歌单同步到远程"));
    const hint = await a.run(`return document.querySelector(".backup-hint").textContent;`);
    assert.match(hint, /^上次同步：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d（已将本地歌单同步到远程）$/);
    a.shot("backup-webdav-synced");
    assert.deepEqual(titlesIn(apache.document()), ["默认收藏", "跑步", "睡前"]);

    // The password is kept sealed, in a file only the user reads, and in no log.
    const configFile = join(a.sandbox.dirs.config, "QirvoPlayer", "app-config.json");
    assert.equal(statSync(configFile).mode & 0o777, 0o600);
    await waitFor("the sealed password in the settings file", () =>
      /"backup\.webdav\.password": "qirvo-secret:v1:/.test(readFileSync(configFile, "utf8")),
    );
    assert.deepEqual(filesHolding(DAV_PASSWORD, a.sandbox.dirs.root, apache.dir), []);
    assert.deepEqual(
      await a.run(
        `return [...document.querySelectorAll("*")].filter((e) => [...e.attributes].some((x) => x.value.includes(a[0])) || [...e.childNodes].some((n) => n.nodeType === 3 && n.data.includes(a[0]))).map((e) => e.outerHTML.slice(0, 300));`,
        DAV_PASSWORD,
      ),
      [],
      "the password in the page's markup",
    );

    await clickText(a, ".radio-group__option", "文件备份");
    await waitFor("the file buttons", () =>
      a.run(`return !document.querySelector('[data-setting="backup.webdav.url"]');`),
    );
    a.shot("backup-file-mode");

    // Device B restores over its own sheet: the prompt, cancelled once, then the progress.
    const b = await startDevice({ ca: tls.caFile });
    await b.addSheet("只在B", [song("e2e", 9)]);
    await b.account(apache.url);
    await b.run(`window["@infra/app-config"].setConfig({"backup.resumeBehavior": "overwrite"}); return true;`);
    await openBackupSection(b);
    // Reads the text from the mutation records, so a dialog removed again before the callback
    // still counts as shown.
    await b.run(`window.__progress = []; new MutationObserver((records) => {
      for (const r of records) {
        const nodes = r.type === "characterData" ? [r.target.parentElement] : [...r.addedNodes].flatMap((n) =>
          n.nodeType === 1 ? [n, ...n.querySelectorAll(".backup-progress__text")] : [n.parentElement]);
        for (const e of nodes) {
          if (!e?.matches?.(".backup-progress__text")) continue;
          const text = e.textContent;
          if (text && window.__progress.at(-1) !== text) window.__progress.push(text);
        }
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true }); return true;`);
    await clickText(b, ".backup-actions .btn", "恢复歌单");
    await waitFor("the overwrite prompt", () =>
      b.run(`return document.querySelector(".modal__message")?.textContent ?? false;`),
    );
    await settled(b);
    b.shot("backup-overwrite-prompt");
    await clickText(b, ".modal__footer .btn", "取消");
    await waitFor("the prompt to close", () => b.run(`return !document.querySelector(".modal");`));
    assert.deepEqual(await b.sheets(), { 默认收藏: [], 只在B: ["e2e:9"] });

    await clickText(b, ".backup-actions .btn", "恢复歌单");
    await waitFor("the overwrite prompt", () => b.run(`return !!document.querySelector(".modal__footer");`));
    await clickText(b, ".modal__footer .btn", "确认");
    await waitFor("the restored toast", async () => (await toastTitles(b)).includes("恢复成功~"));
    assert.deepEqual(await b.sheets(), { 默认收藏: [], 跑步: ["e2e:1", "e2e:2", "e2e:3"], 睡前: ["e2e:4"] });
    const progress = await b.run(`return window.__progress;`);
    // The dialog showed; each step it painted is one of the three, in order. A fast machine may
    // finish every step within one task, so no single step is required to be seen.
    const steps = ["1 / 3 — 默认收藏", "2 / 3 — 跑步", "3 / 3 — 睡前"];
    const shown = progress.filter((t) => t !== "加载中");
    assert.ok(progress.length > 0, "the progress dialog never showed");
    assert.ok(
      shown.every((t, i) => steps.indexOf(t) >= 0 && (i === 0 || steps.indexOf(t) > steps.indexOf(shown[i - 1]))),
      progress.join(" | "),
    );
  },
  { timeoutMs: 180_000 },
);

// ---- two devices at once ------------------------------------------------------

/** Waits until Apache gives the document a strong ETag (it gives weak ones for about a second after a write). */
async function strongEtagOn(server) {
  await waitFor("a strong ETag", () => {
    const head = spawnSync(
      "curl",
      ["-sI", "-u", `${DAV_USER}:${DAV_PASSWORD}`, `${server.url}QirvoPlayer/QirvoPlayerBackup.json`],
      { encoding: "utf8" },
    );
    return /^etag: "/im.test(head.stdout);
  });
}

test(
  "a sheet edited while the device's download is held survives the sync",
  async () => {
    const rclone = startWebDav("rclone");
    const gate = await startGate(rclone.url);
    const a = await startDevice();
    const b = await startDevice();
    await a.account(gate.url);
    await b.account(rclone.url);
    const run = await a.addSheet("跑步", [song("e2e", 1)]);
    assert.equal((await a.sync()).direction, "push");
    assert.equal((await b.sync()).direction, "pull");
    await b.addSheet("B 的歌单", [song("e2e", 7)]);
    assert.equal((await b.sync()).direction, "push");

    const held = gate.hold("GET");
    await a.startSync();
    await held.arrived;
    await a.run(`await window["@infra/music-sheet"].addMusic(a[0], [a[1]]); return true;`, run, song("e2e", 2));
    held.release();
    const result = await a.syncResult();
    assert.equal(result.success, true, JSON.stringify(result));

    const expected = { 默认收藏: [], 跑步: ["e2e:1", "e2e:2"], "B 的歌单": ["e2e:7"] };
    assert.deepEqual(sorted(await a.sheets()), expected);
    const remote = JSON.parse(rclone.document()).musicSheets;
    assert.deepEqual(
      sorted(Object.fromEntries(remote.map((s) => [s.title, s.musicList.map((m) => `${m.platform}:${m.id}`)]))),
      expected,
    );
  },
  { timeoutMs: 120_000 },
);

for (const { kind, held, why } of [
  { kind: "rclone", held: ["GET", "response"], why: "the ETag seen before the upload moved" },
  { kind: "apache", held: ["PUT", "request"], why: "the server refuses the conditional upload" },
]) {
  test(
    `${kind}: a push by the other device between this one's download and upload is caught (${why})`,
    async () => {
      const server = startWebDav(kind);
      const gate = await startGate(server.url);
      const a = await startDevice();
      const b = await startDevice();
      await a.account(gate.url);
      await b.account(server.url);
      await a.addSheet("共同", [song("e2e", 1)]);
      assert.equal((await a.sync()).direction, "push");
      assert.equal((await b.sync()).direction, "pull");
      await a.addSheet("A 的歌单", [song("e2e", 2)]);
      await b.addSheet("B 的歌单", [song("e2e", 3)]);
      if (kind === "apache") await strongEtagOn(server);

      const hold = gate.hold(...held);
      await a.startSync();
      await hold.arrived;
      assert.equal((await b.sync()).direction, "push");
      hold.release();
      const result = await a.syncResult();
      assert.deepEqual([result.success, result.direction], [true, "merge"], JSON.stringify(result));

      const titles = ["默认收藏", "共同", "A 的歌单", "B 的歌单"];
      assert.deepEqual(Object.keys(await a.sheets()).sort(), [...titles].sort());
      assert.deepEqual(titlesIn(server.document()).sort(), [...titles].sort());
      if (kind === "apache") {
        const puts = gate.requests.filter((r) => r.method === "PUT");
        assert.deepEqual(
          puts.map((r) => r.status),
          [201, 412, 204].slice(3 - puts.length),
        );
        assert.ok(puts.at(-2).headers["if-match"], "the refused upload was conditional");
      }
    },
    { timeoutMs: 120_000 },
  );
}

test(
  "apache: an upload of a version read with a weak ETag waits for the strong one and is conditional on it; the other device's sheet survives",
  async () => {
    const apache = startWebDav("apache");
    const gate = await startGate(apache.url);
    const a = await startDevice();
    const b = await startDevice();
    await a.account(gate.url);
    await b.account(apache.url);
    const run = await a.addSheet("跑步", [song("e2e", 1)]);
    assert.equal((await a.sync()).direction, "push");
    assert.equal((await b.sync()).direction, "pull");
    await b.addSheet("B 的歌单", [song("e2e", 7)]);
    // Apache names the ETag weak until a second past the file's modification
    // time: set five seconds ahead, the next download and HEADs surely read
    // the version weak, and the same tag turns strong some seconds later.
    const ahead = Date.now() / 1000 + 5;
    utimesSync(join(apache.dir, "data", DOCUMENT), ahead, ahead);
    await a.run(`await window["@infra/music-sheet"].addMusic(a[0], [a[1]]); return true;`, run, song("e2e", 2));

    const seen = gate.requests.length;
    const held = gate.hold("PUT");
    await a.startSync();
    await held.arrived;
    const mine = gate.requests.slice(seen);
    const read = mine.find((r) => r.method === "GET")?.answerHeaders?.etag;
    assert.match(read ?? "", /^W\//, "the download read the version by a weak tag");
    assert.ok(
      mine.some((r) => r.method === "HEAD" && /^W\//.test(r.answerHeaders?.etag ?? "")),
      "a HEAD answered weak before the upload",
    );
    assert.equal(mine.at(-1).headers["if-match"], read.slice(2), "the held upload is conditional on the version read");

    assert.equal((await b.sync()).direction, "push");
    held.release();
    const result = await a.syncResult();
    assert.deepEqual([result.success, result.direction], [true, "merge"], JSON.stringify(result));
    const puts = gate.requests.slice(seen).filter((r) => r.method === "PUT");
    assert.deepEqual(
      puts.map((r) => r.status),
      [412, 204],
    );
    assert.ok(puts.every((r) => r.headers["if-match"] && !r.headers["if-match"].startsWith("W/")));
    const expected = { 默认收藏: [], 跑步: ["e2e:1", "e2e:2"], "B 的歌单": ["e2e:7"] };
    assert.deepEqual(sorted(await a.sheets()), expected);
    const remote = JSON.parse(apache.document()).musicSheets;
    assert.deepEqual(
      sorted(Object.fromEntries(remote.map((s) => [s.title, s.musicList.map((m) => `${m.platform}:${m.id}`)]))),
      expected,
    );
  },
  { timeoutMs: 120_000 },
);

// ---- documents that must change nothing, or count as none --------------------

test(
  "hostile, empty and radio-only documents on the server",
  async () => {
    const rclone = startWebDav("rclone");
    const a = await startDevice();
    await a.account(rclone.url);
    await a.addSheet("跑步", [song("e2e", 1), song("e2e", 2)]);
    const mine = await a.sheets();
    const radio = (id) => ({ platform: "radio-browser", id: `r${id}`, title: `电台 ${id}` });

    for (const { name, text, error } of [
      { name: "not JSON", text: "<html>502 Bad Gateway</html>", error: true },
      {
        name: "a sheet without a title",
        text: JSON.stringify({ version: 1, musicSheets: [{ id: "s1", musicList: [] }] }),
        error: true,
      },
      {
        name: "a song whose id is an object",
        text: JSON.stringify({
          version: 1,
          musicSheets: [{ id: "s1", title: "坏", musicList: [{ platform: "x", id: { $gt: "" } }] }],
        }),
        error: true,
      },
      { name: "sheets not a list", text: JSON.stringify({ version: 1, musicSheets: "all" }), error: true },
    ]) {
      rclone.put(text);
      const result = await a.sync();
      assert.equal(result.success, false, `${name}: ${JSON.stringify(result)}`);
      assert.deepEqual(await a.sheets(), mine, name);
      assert.equal(rclone.document(), text, `${name}: the server's document is untouched`);
    }

    // A document without sheets, and one whose only songs are radio stations,
    // hold nothing to take: this device's sheets go up and stay.
    for (const [name, text] of [
      ["empty", JSON.stringify({ version: 1, musicSheets: [] })],
      [
        "the old radio sheet only",
        JSON.stringify({
          version: 1,
          musicSheets: [{ id: "__radio_favorite__", title: "电台", musicList: [radio(1)] }],
        }),
      ],
      [
        "favourites of stations only",
        JSON.stringify({
          version: 1,
          musicSheets: [{ id: "favorite", title: "默认收藏", musicList: [radio(1), radio(2)] }],
        }),
      ],
    ]) {
      rclone.put(text);
      const result = await a.sync();
      assert.equal(result.success, true, `${name}: ${JSON.stringify(result)}`);
      const after = await a.sheets();
      assert.deepEqual(after.跑步, mine.跑步, name);
      assert.ok(
        !Object.values(after)
          .flat()
          .some((key) => key.startsWith("radio-browser:")),
        `${name}: no station among the songs`,
      );
      assert.deepEqual(
        JSON.parse(rclone.document()).musicSheets.find((s) => s.title === "跑步")?.musicList.length,
        2,
        name,
      );
    }
  },
  { timeoutMs: 120_000 },
);

// ---- the server goes away ----------------------------------------------------

test(
  "a server stopped mid-sync fails the sync, changes nothing, and the next sync after its return succeeds",
  async () => {
    const apache = startWebDav("apache");
    const gate = await startGate(apache.url);
    const a = await startDevice();
    await a.account(gate.url);
    await a.addSheet("跑步", [song("e2e", 1)]);
    assert.equal((await a.sync()).direction, "push");
    const before = apache.document();
    await a.addSheet("新歌单", [song("e2e", 2)]);
    await openBackupSection(a);
    await clickText(a, ".radio-group__option", "WebDAV 备份");

    const held = gate.hold("PUT");
    await a.startSync();
    await held.arrived;
    assert.equal(await a.run(`return document.querySelector(".backup-hint")?.textContent;`), "正在同步歌单...");
    apache.stop();
    held.release();
    const result = await a.syncResult();
    assert.equal(result.success, false);
    const hint = await a.run(`return document.querySelector(".backup-hint").textContent;`);
    assert.match(hint, /^同步失败：/);
    assert.doesNotMatch(hint, /failed|error|connection/i, "said in words");
    await a.run(`document.querySelector(".backup-hint").scrollIntoView({ block: "center" }); return true;`);
    a.shot("backup-webdav-sync-failed-hint");
    assert.deepEqual(Object.keys(await a.sheets()).sort(), ["新歌单", "跑步", "默认收藏"].sort());
    assert.equal(apache.document(), before);

    apache.start();
    const again = await a.sync();
    assert.deepEqual([again.success, again.direction], [true, "push"], JSON.stringify(again));
    assert.deepEqual(titlesIn(apache.document()).sort(), ["新歌单", "跑步", "默认收藏"].sort());
  },
  { timeoutMs: 120_000 },
);

// ---- an overwrite restore, undone ----------------------------------------------

test(
  "an overwrite restore keeps what it replaced as a snapshot, and the snapshot restores it",
  async () => {
    const rclone = startWebDav("rclone");
    const gate = await startGate(rclone.url);
    rclone.put(
      JSON.stringify({ version: 1, musicSheets: [{ id: "far", title: "远方", musicList: [song("e2e", 5)] }] }),
    );
    const a = await startDevice();
    await a.account(gate.url);
    await a.addSheet("只在本机", [song("e2e", 1), song("e2e", 2)]);
    const mine = await a.sheets();
    await a.run(`window["@infra/app-config"].setConfig({"backup.resumeBehavior": "overwrite"}); return true;`);
    await openBackupSection(a);
    await clickText(a, ".radio-group__option", "WebDAV 备份");

    const held = gate.hold("GET");
    await clickText(a, ".backup-actions .btn", "恢复歌单");
    await clickText(a, ".modal__footer .btn", "确认");
    await held.arrived;
    await waitFor("the progress dialog", () =>
      a.run(`return !!document.querySelector("[data-testid=backup-progress]");`),
    );
    await settled(a);
    a.shot("backup-progress-dialog");
    held.release();
    await waitFor("the restored toast", async () => (await toastTitles(a)).includes("恢复成功~"));
    assert.deepEqual(await a.sheets(), { 默认收藏: [], 远方: ["e2e:5"] });

    const folder = join(a.dataDir, "backup-snapshots");
    const [snapshot] = readdirSync(folder);
    assert.equal(statSync(join(folder, snapshot)).mode & 0o777, 0o600);

    // 「恢复歌单」 by file, the snapshot chosen in the open dialog.
    await clickText(a, ".radio-group__option", "文件备份");
    await clickText(a, ".backup-actions .btn", "恢复歌单");
    const dialog = await waitFor("the open dialog", () => {
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^恢复歌单$"], { encoding: "utf8" });
      return found.stdout.trim().split("\n")[0] || null;
    });
    await typeIntoFileDialog(dialog, join(folder, snapshot));
    await waitFor("the overwrite prompt", () => a.run(`return !!document.querySelector(".modal__footer");`));
    await clickText(a, ".modal__footer .btn", "确认");
    await waitFor(
      "the restored toast",
      async () =>
        (await toastTitles(a)).filter((t) => t === "恢复成功~").length > 0 &&
        JSON.stringify(await a.sheets()) === JSON.stringify(mine),
    );
  },
  { timeoutMs: 120_000 },
);

// ---- the section in the three looks ---------------------------------------------

/** Types a path into the open GTK file dialog titled `title` and accepts it. */
async function answerFileDialog(title, path, { locationBar }) {
  const dialog = await waitFor(`the ${title} dialog`, () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" });
    return found.stdout.trim().split("\n")[0] || null;
  });
  // The open dialog types into its location bar, the save dialog into its name field.
  await typeIntoFileDialog(dialog, path, { field: locationBar ? "location" : "name" });
}

test(
  "the section in the three looks: both modes after success and failure, the http warning, the prompt and the progress",
  async () => {
    const rclone = startWebDav("rclone");
    const gate = await startGate(rclone.url);
    const a = await startDevice();
    await a.addSheet("跑步", [song("e2e", 1), song("e2e", 2)]);
    await a.run(`window["@infra/app-config"].setConfig({"backup.resumeBehavior": "overwrite"}); return true;`);
    const notBackup = join(a.sandbox.dirs.root, "not-a-backup.json");
    writeFileSync(notBackup, JSON.stringify({ version: 7 }));
    await openBackupSection(a);
    const toast = (title) =>
      waitFor(`the toast ${title}`, async () => (await toastTitles(a)).some((t) => t.startsWith(title)));

    for (const look of ["default", "light", "pure-black"]) {
      await a.run(
        `const service = window["@infra/themepack"];
      const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
      await service.selectTheme(pack); return true;`,
        look,
      );

      // File mode: a backup written, then a file that is no backup refused.
      await clickText(a, ".radio-group__option", "文件备份");
      await clickText(a, ".backup-actions .btn", "备份到...");
      await answerFileDialog("备份歌单", join(a.sandbox.dirs.root, `backup-${look}.json`), { locationBar: false });
      await toast("备份成功~");
      a.shot(`backup-${look}-file-backed-up`);
      await closeToasts(a);
      await clickText(a, ".backup-actions .btn", "恢复歌单");
      await answerFileDialog("恢复歌单", notBackup, { locationBar: true });
      await waitFor("the overwrite prompt", () => a.run(`return !!document.querySelector(".modal__footer");`));
      await clickText(a, ".modal__footer .btn", "确认");
      await toast("恢复失败：");
      a.shot(`backup-${look}-file-restore-failed`);
      await closeToasts(a);

      // WebDAV mode: the http warning, a refused account, then a sync.
      await clickText(a, ".radio-group__option", "WebDAV 备份");
      await typeInto(a, "backup.webdav.url", "http://nas.example.net/dav/");
      await waitFor("the http warning", () => a.run(`return !!document.querySelector(".backup-warning");`));
      a.shot(`backup-${look}-webdav-http-warning`);
      await typeInto(a, "backup.webdav.url", gate.url);
      await typeInto(a, "backup.webdav.username", DAV_USER);
      await typeInto(a, "backup.webdav.password", "not-the-password");
      await clickText(a, ".backup-actions .btn", "立即同步");
      await toast("同步失败：");
      await waitFor("the failure hint", () =>
        a.run(`return document.querySelector(".backup-hint")?.dataset.phase === "error";`),
      );
      // A refused account is told in words.
      assert.equal(
        await a.run(`return document.querySelector(".backup-hint").textContent;`),
        "同步失败：账号或密码错误（HTTP 401）",
      );
      a.shot(`backup-${look}-webdav-sync-failed`);
      await closeToasts(a);
      await typeInto(a, "backup.webdav.password", DAV_PASSWORD);
      await clickText(a, ".backup-actions .btn", "立即同步");
      await waitFor("the success hint", () =>
        a.run(`return document.querySelector(".backup-hint")?.dataset.phase === "success";`),
      );
      a.shot(`backup-${look}-webdav-synced`);
      await closeToasts(a);

      // The overwrite prompt, then the progress while the download is held.
      await clickText(a, ".backup-actions .btn", "恢复歌单");
      await waitFor("the overwrite prompt", () => a.run(`return !!document.querySelector(".modal__footer");`));
      await settled(a);
      a.shot(`backup-${look}-overwrite-prompt`);
      const held = gate.hold("GET");
      await clickText(a, ".modal__footer .btn", "确认");
      await held.arrived;
      await waitFor("the progress dialog", () =>
        a.run(`return !!document.querySelector("[data-testid=backup-progress]");`),
      );
      await settled(a);
      a.shot(`backup-${look}-progress`);
      held.release();
      await toast("恢复成功~");
      await closeToasts(a);
    }
  },
  { timeoutMs: 240_000 },
);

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
