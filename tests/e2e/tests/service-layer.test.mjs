// The web service layer in the real program: the service objects of each
// window, settings and cross-window messages between windows, the data-file
// store, IndexedDB shared by the windows, and the logger's order on disk.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, watch, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { handleOf, inPage, logLines, makeSandbox, startDriven } from "../lib/program.mjs";
import { CORE_KEYS, LATER_KEYS } from "../lib/service-keys.mjs";

/** Starts the program and waits for the three pages' service layers. */
async function startWithWindows(sandbox) {
  const { driver, programPid } = await startDriven(sandbox, { hiddenPages: true });
  const handles = {};
  await waitFor("three windows with their service layer", async () => {
    if ((await driver.getAllWindowHandles()).length !== 3) return false;
    for (const label of ["main", "lyric", "minimode"]) {
      handles[label] = await handleOf(driver, label);
      const r = await inPage(driver, `return !!window["@infra/app-config"];`);
      if (!r.ok || !r.v) return false;
    }
    return true;
  });
  const inWindow = async (label, body, ...args) => {
    await driver.switchTo().window(handles[label]);
    const r = await inPage(driver, body, ...args);
    assert.equal(r.ok, true, `${label}: ${JSON.stringify(r)}`);
    return r.v;
  };
  return { driver, programPid, inWindow };
}

const dataFolder = (sandbox) => join(sandbox.dirs.config, "QirvoPlayer", "qirvo-player-data");

test("each window has exactly its service keys, in order", async () => {
  const sandbox = makeSandbox();
  const { inWindow } = await startWithWindows(sandbox);
  const keysOf = (label) => inWindow(label, `return Object.keys(window).filter((k) => k.startsWith("@infra/"));`);
  const main = await keysOf("main");
  const lyric = await keysOf("lyric");
  const minimode = await keysOf("minimode");
  assert.deepEqual(main.slice(0, 7), [...CORE_KEYS, "@infra/app-sync"]);
  assert.deepEqual(lyric.slice(0, 7), [...CORE_KEYS, "@infra/app-sync-auxiliary"]);
  assert.deepEqual(minimode.slice(0, 7), [...CORE_KEYS, "@infra/app-sync-auxiliary"]);
  const later = main.slice(7);
  assert.deepEqual(
    later,
    LATER_KEYS.filter((k) => later.includes(k)),
    "later steps in their order, nothing else",
  );
  assert.deepEqual(lyric.slice(7), later, "the auxiliary windows hold the same later objects");
  assert.deepEqual(minimode.slice(7), later);
  const context = await inWindow("lyric", `return window.globalContext;`);
  assert.equal(context.platform, "linux");
  assert.equal(context.appPath.userData, join(sandbox.dirs.config, "QirvoPlayer"));
});

test("@infra/app-config sees a change made in another window with the right source", async () => {
  const sandbox = makeSandbox();
  const { inWindow } = await startWithWindows(sandbox);
  for (const label of ["main", "lyric"]) {
    await inWindow(
      label,
      `window.__seen = [];
       window["@infra/app-config"].onConfigUpdate((patch, source) => window.__seen.push([patch, source]));
       window.__barriers = 0;
       await window.__QIRVO_IPC__.listen("e2e-barrier", () => (window.__barriers += 1));
       return true;`,
    );
  }
  await inWindow("lyric", `window["@infra/app-config"].setConfig({ "lyric.fontSize": 52 }); return true;`);
  const patch = { "lyric.fontSize": 52 };
  const lyricSeen = await waitFor("the broadcast in the lyric window", async () => {
    const v = await inWindow("lyric", `return window.__seen;`);
    return v.length >= 2 && v;
  });
  assert.deepEqual(lyricSeen, [
    [patch, "renderer"],
    [patch, "ovane"],
  ]);
  const mainSeen = await waitFor("the broadcast in the main window", async () => {
    const v = await inWindow("main", `return window.__seen;`);
    return v.length >= 1 && v;
  });
  // An event the lyric window sends after its change reaches the main window
  // after everything that change made the host send there.
  await inWindow("lyric", `await window.__QIRVO_IPC__.emit("e2e-barrier", null); return true;`);
  await waitFor(
    "the barrier in the main window",
    async () => (await inWindow("main", `return window.__barriers;`)) > 0,
  );
  assert.deepEqual(await inWindow("main", `return window.__seen;`), [[patch, "ovane"]]);
  assert.deepEqual(mainSeen, [[patch, "ovane"]]);
  const synced = await inWindow("minimode", `return await window["@infra/app-config"].syncConfig();`);
  assert.equal(synced["lyric.fontSize"], 52);
  assert.equal(synced["lyric.fontColor"], "#ffffff");
});

test("the lyric window receives a full snapshot from the main window and sends it a player command", async () => {
  const sandbox = makeSandbox();
  const { inWindow } = await startWithWindows(sandbox);
  const snapshot = {
    musicItem: {
      platform: "wy",
      id: "186016",
      title: "晴天",
      artist: "周杰伦",
      album: "叶惠美",
      duration: 269,
      artwork: null,
    },
    playerState: 1,
    repeatMode: "queue-repeat",
    progress: { currentTime: 12.5, duration: 269 },
    currentLrc: { time: 12, lrc: "故事的小黄花", index: 3 },
    fullLyric: [],
    isFavorite: true,
  };
  await inWindow(
    "main",
    `window.__commands = [];
     const sync = window["@infra/app-sync"];
     sync.setSnapshotProvider(() => a[0]);
     sync.onCommand("play/pause", (data, from) => window.__commands.push({ data: data ?? null, from }));
     await window.__QIRVO_IPC__.emit("e2e-round-trip", null); // the subscription's listen handled
     return true;`,
    snapshot,
  );
  await inWindow(
    "lyric",
    `window.__changes = [];
     const aux = window["@infra/app-sync-auxiliary"];
     aux.onStateChange((state, changed) => window.__changes.push(Object.keys(changed)));
     aux.subscribeAppState(["musicItem", "playerState", "currentLrc", "fullLyric", "progress", "e2e-never-sent"]);
     return true;`,
  );
  const state = await waitFor("the snapshot in the lyric window", async () => {
    const v = await inWindow("lyric", `return window["@infra/app-sync-auxiliary"].getAppState();`);
    return v.isFavorite === true && v;
  });
  assert.deepEqual(state, snapshot);
  await inWindow("lyric", `window["@infra/app-sync-auxiliary"].sendCommand("play/pause"); return true;`);
  const commands = await waitFor("the command in the main window", async () => {
    const v = await inWindow("main", `return window.__commands;`);
    return v.length > 0 && v;
  });
  assert.deepEqual(commands, [{ data: null, from: "lyric" }]);
});

test("a data file: ten quick changes make one write; a corrupt file is set aside, not overwritten", async () => {
  const sandbox = makeSandbox();
  const folder = dataFolder(sandbox);
  mkdirSync(folder, { recursive: true });
  const corrupt = '{"meta": {"wy\\u0000 1": {"lyricOffset": 3}'; // cut short
  writeFileSync(join(folder, "media-meta.json"), corrupt);
  const tempFiles = new Set();
  const watcher = watch(folder, (_kind, name) => {
    if (name && name.startsWith("media-meta.json.") && name.endsWith(".qirvo-tmp")) tempFiles.add(name);
  });
  try {
    const { inWindow } = await startWithWindows(sandbox);
    const has = await inWindow("main", `return !!window["@infra/media-meta"];`);
    assert.ok(has, "this build has no data-file service to drive (@infra/media-meta)");
    await inWindow("main", `await window["@infra/media-meta"].getMeta("wy", "1"); return true;`);

    const asideName = readdirSync(folder).find((n) => n.startsWith("media-meta.json.corrupt-"));
    assert.ok(asideName, `set aside: ${readdirSync(folder)}`);
    assert.match(asideName, /^media-meta\.json\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    assert.equal(readFileSync(join(folder, asideName), "utf8"), corrupt);
    const warned = await waitFor("the set-aside entry in the log", () =>
      logLines(sandbox).find((l) => l.source === "renderer" && l.messages?.some((m) => m.includes(asideName))),
    );
    assert.equal(warned.level, "warn");

    await inWindow(
      "main",
      // Changes 100 ms apart, closer than the store's 400 ms delay: the page
      // runs its timers in the order they fall due, so a busy page only
      // delays them, never reorders them.
      `for (let i = 0; i < 10; i++) {
         await window["@infra/media-meta"].setMeta("wy", "1", { lyricOffset: i });
         await new Promise((r) => setTimeout(r, 100));
       }
       return true;`,
    );
    // The last change on disk: a write before it would have come first.
    const doc = await waitFor("the written document", () => {
      try {
        const doc = JSON.parse(readFileSync(join(folder, "media-meta.json"), "utf8"));
        return JSON.stringify(doc).includes('"lyricOffset":9') && doc;
      } catch {
        return false;
      }
    });
    // The watcher has been told of the write's temporary file (its events
    // come in one batch, every write's before the last rename).
    await waitFor("the write's temporary file seen", () => tempFiles.size > 0);
    assert.equal(tempFiles.size, 1, `writes: ${[...tempFiles]}`);
    assert.ok(JSON.stringify(doc).includes('"lyricOffset":9'), JSON.stringify(doc));
    assert.equal(readFileSync(join(folder, asideName), "utf8"), corrupt, "the set-aside copy is untouched");
  } finally {
    watcher.close();
  }
});

test("a change less than 400 ms old is written before the program exits", async () => {
  const sandbox = makeSandbox();
  const folder = dataFolder(sandbox);
  const { inWindow, programPid } = await startWithWindows(sandbox);
  const has = await inWindow("main", `return !!window["@infra/media-meta"];`);
  assert.ok(has, "this build has no data-file service to drive (@infra/media-meta)");
  await inWindow(
    "main",
    `await window["@infra/media-meta"].setMeta("wy", "42", { lyricOffset: 7 });
     window["@infra/system-util"].app.exitApp();
     return true;`,
  );
  await waitFor("the program to end", () => {
    try {
      process.kill(programPid, 0);
      return false;
    } catch {
      return true;
    }
  });
  const text = readFileSync(join(folder, "media-meta.json"), "utf8");
  assert.ok(text.includes('"lyricOffset":7'), text);
});

test("IndexedDB QirvoPlayerKV is shared by the windows", async () => {
  const sandbox = makeSandbox();
  const { inWindow } = await startWithWindows(sandbox);
  // The database as the key-value store lays it out: version 1, object store
  // "kv" with out-of-line keys.
  const open = `const db = await new Promise((resolve, reject) => {
       const req = indexedDB.open("QirvoPlayerKV", 1);
       req.onupgradeneeded = () => { if (!req.result.objectStoreNames.contains("kv")) req.result.createObjectStore("kv"); };
       req.onsuccess = () => resolve(req.result);
       req.onerror = () => reject(req.error);
     });`;
  await inWindow(
    "main",
    `${open}
     await new Promise((resolve, reject) => {
       const tx = db.transaction("kv", "readwrite");
       tx.objectStore("kv").put([{ platform: "wy", id: "1", at: new Date(5) }], "recentlyPlayed");
       tx.oncomplete = resolve;
       tx.onabort = () => reject(tx.error);
     });
     db.close();
     return true;`,
  );
  const got = await inWindow(
    "minimode",
    `${open}
     const value = await new Promise((resolve, reject) => {
       const req = db.transaction("kv").objectStore("kv").get("recentlyPlayed");
       req.onsuccess = () => resolve(req.result);
       req.onerror = () => reject(req.error);
     });
     db.close();
     return { id: value[0].id, isDate: value[0].at instanceof Date, stores: [...db.objectStoreNames] };`,
  );
  assert.deepEqual(got, { id: "1", isDate: true, stores: ["kv"] });
});

test("logger entries reach playback.log in call order", async () => {
  const sandbox = makeSandbox();
  const { inWindow } = await startWithWindows(sandbox);
  const content = await inWindow(
    "main",
    `const logger = window["@infra/logger"];
     for (let i = 0; i < 30; i++) {
       logger.log({ level: "info", timestamp: new Date().toISOString(), source: "renderer", messages: ["e2e-order", String(i)] });
     }
     return (await logger.readLogs()).content;`,
  );
  const fromRead = content
    .split("\n")
    .filter((l) => l.includes("e2e-order"))
    .map((l) => JSON.parse(l).messages[1]);
  assert.deepEqual(fromRead, [...Array(30).keys()].map(String));
  const onDisk = logLines(sandbox).filter((l) => l.messages?.[0] === "e2e-order");
  assert.deepEqual(
    onDisk.map((l) => l.messages[1]),
    [...Array(30).keys()].map(String),
  );
  assert.deepEqual(Object.keys(onDisk[0]), ["level", "messages", "source", "timestamp"]);
  // readLogs belongs to the main window only
  const refused = await inWindow(
    "lyric",
    `return await window["@infra/logger"].readLogs().then(() => "", (e) => String(e));`,
  );
  assert.equal(refused, "仅主窗口可以管理诊断日志");
});
