// Bringing sheets in, in the real program: the sidebar's import dialog with
// a share link read by the NetEase catalogue helper against the simulated
// services (a sheet, an empty sheet, an unrecognised text, a failing
// service), and LX Music playlist files through the web view's file chooser
// and the refusals of bad files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { sleep, test, waitFor } from "../lib/harness.mjs";
import { startCatalogue } from "../lib/catalogue.mjs";
import { makeSandbox, pageValue, settle, startDriven } from "../lib/program.mjs";
import { findWindow, mappedWindow, saveShot, windowInfo } from "../lib/x11.mjs";

const themeCss = (key) =>
  readFileSync(new URL(`../../../web/src/shared/theme/builtin/${key}/index.css`, import.meta.url), "utf8");
const LOOKS = [
  ["light", themeCss("light")],
  ["pure-black", themeCss("pure-black")],
  ["default", null],
];

const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

/** The page helpers both import cases use. */
function importTools(driver) {
  const page = (body, ...a) => pageValue(driver, body, ...a);
  const tools = {
    page,
    setLook: (css) =>
      page(
        `let s = document.getElementById("themepack-style");
      if (a[0] === null) { s && s.remove(); return true; }
      if (!s) { s = document.createElement("style"); s.id = "themepack-style"; document.head.appendChild(s); }
      s.textContent = a[0]; return true;`,
        css,
      ),
    click: (selector, text) =>
      waitFor(`"${text ?? selector}" to click`, () =>
        page(
          `const el = [...document.querySelectorAll(a[0])].reverse().find((e) => a[1] === null || e.textContent.trim() === a[1] || e.getAttribute("aria-label") === a[1]);
          if (!el || el.disabled) return false; el.click(); ${frame} return true;`,
          selector,
          text ?? null,
        ),
      ),
    type: (selector, value) =>
      page(
        `const el = document.querySelector(a[0]);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, a[1]);
        el.dispatchEvent(new Event("input", { bubbles: true })); ${frame} return true;`,
        selector,
        value,
      ),
    modals: () =>
      page(`return [...document.querySelectorAll("[role=dialog] .modal__title")].map((e) => e.textContent);`),
    toast: (text) =>
      waitFor(`the toast "${text}"`, () =>
        page(
          `const t = [...document.querySelectorAll(".toast")].find((t) => t.textContent.includes(a[0])); return t ? { text: t.textContent, warn: t.classList.contains("toast--warn") } : false;`,
          text,
        ),
      ),
    clearToasts: () =>
      page(`document.querySelectorAll(".toast__close").forEach((b) => b.click()); ${frame} return true;`),
    escape: () =>
      page(
        `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); ${frame} return true;`,
      ),
  };
  return tools;
}

const NETEASE = "music.163.com";

/** A NetEase sheet answer: id 9000 is an empty sheet, 9500 a failing service; others go to the catalogue fixture. */
function withSheetCases(original) {
  return (req, res, body) => {
    const url = new URL(req.url ?? "/", `https://${NETEASE}`);
    if (url.pathname === "/api/v6/playlist/detail") {
      const id = url.searchParams.get("id");
      if (id === "9000")
        return res
          .writeHead(200, { "content-type": "application/json" })
          .end(JSON.stringify({ code: 200, playlist: { id: 9000, name: "空歌单", trackIds: [] } }));
      if (id === "9500") return res.writeHead(500, { "content-type": "text/plain" }).end("down");
    }
    return original(req, res, body);
  };
}

const lxEntry = (source, songId, name, extra = {}) => ({
  source,
  name,
  singer: "洛雪歌手",
  interval: "03:30",
  meta: { songId, albumName: "洛雪专辑", ...extra },
});

/** A full LX document with three lists: one with a duplicate, one unnamed, one without usable songs. */
const LX_DOCUMENT = {
  type: "playList_v2",
  data: [
    { name: "晨跑", list: [lxEntry("wy", 1, "晨歌一"), lxEntry("wy", 1, "晨歌一"), lxEntry("kw", 22, "晨歌二")] },
    { list: [lxEntry("tx", "txmid", "无名歌", { id: 5 })] },
    { name: "本地歌", list: [{ source: "local", name: "本地", meta: { songId: "x" } }] },
  ],
};

test(
  "import dialog: a NetEase share link, empty, unrecognised and failing answers; LX files chosen and refused",
  async () => {
    const { driver, programPid, sandbox, services } = await startCatalogue({ configured: true });
    services.hosts[NETEASE] = withSheetCases(services.hosts[NETEASE]);
    const main = await mappedWindow("main", programPid);
    const ui = importTools(driver);
    const sheetsNow = () =>
      ui.page(`return (await window["@infra/music-sheet"].getAllSheets()).map((s) => s.title + ":" + s.worksNum);`);
    const openImport = async () => {
      await ui.click(".l-sidebar__mini-btn", "导入歌单");
      await waitFor("the import list", async () => (await ui.modals()).includes("导入歌单"));
    };

    // The list: the LX entry first, then the sources that import sheets by link (never the local one).
    await openImport();
    const entries = await ui.page(
      `return [...document.querySelectorAll(".p-plugin-import__entry .p-plugin-import__entry-name")].map((e) => e.textContent);`,
    );
    assert.equal(entries[0], "洛雪歌单文件（.lxmc / .json）");
    assert.deepEqual(entries.slice(1).sort(), ["目录-kg", "目录-kw", "目录-tx", "目录-wy"]);
    for (const [look, css] of LOOKS) {
      await ui.setLook(css);
      await settle(driver);
      saveShot(`import-list-${look}`, main.id);
    }

    // A NetEase link: the songs go on to the add-to-sheet dialog and from there into the favourites.
    await ui.click(".p-plugin-import__entry-name", "目录-wy");
    await waitFor("the link form", async () => (await ui.modals()).includes("导入歌单 · 目录-wy"));
    assert.equal(
      await ui.page(`return document.querySelector(".p-plugin-import__form input").placeholder;`),
      "输入「目录-wy」歌单链接",
    );
    assert.equal(
      await ui.page(`return document.querySelector(".modal__footer button:last-child").disabled;`),
      true,
      "confirm waits for a link",
    );
    const submit = async (link) => {
      await ui.type(".p-plugin-import__form input", link);
      await ui.click(".modal__footer button", "确认");
    };
    await settle(driver);
    saveShot("import-link-form", main.id);
    await submit("分享歌单 https://music.163.com/playlist?id=5001&userid=1 (来自@网易云音乐)");
    await waitFor("the add-to-sheet dialog alone", async () => (await ui.modals()).join() === "添加到歌单");
    assert.equal(await ui.page(`return document.querySelector(".modal__subtitle").textContent;`), "已选 2 首");
    await ui.click(".modal .lib-row .lib-row__title", "我喜欢");
    await ui.toast("已添加到「我喜欢」");
    const favourites = () =>
      ui.page(
        `return (await window["@infra/music-sheet"].getSheetDetail("favorite")).musicList.map((m) => m.platform + ":" + m.id).sort();`,
      );
    await waitFor(
      "both songs in the favourites",
      async () => (await favourites()).join() === "目录-wy:100001,目录-wy:100002",
    ).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await favourites())}`);
    });

    // Empty, unrecognised and failing answers warn and keep the form open; the library is unchanged.
    const before = await sheetsNow();
    await openImport();
    await ui.click(".p-plugin-import__entry-name", "目录-wy");
    const warnings = [
      ["an empty sheet", "https://music.163.com/playlist?id=9000", "未解析到任何歌曲"],
      ["text without a sheet", "这不是歌单链接", "未解析到任何歌曲"],
      ["a failing service", "https://music.163.com/playlist?id=9500", "导入出错：服务返回 HTTP 500"],
    ];
    for (const [label, link, text] of warnings) {
      await ui.clearToasts();
      await submit(link);
      const toast = await ui.toast(text);
      assert.equal(toast.warn, true, `${label}: a warning`);
      await waitFor(`${label}: the form usable again`, () =>
        ui.page(`return !document.querySelector(".p-plugin-import__form input").disabled;`),
      );
      assert.deepEqual(await ui.modals(), ["导入歌单 · 目录-wy"], `${label}: still the form`);
      if (label === "a failing service") {
        await settle(driver);
        saveShot("import-link-failed", main.id);
      }
    }
    assert.deepEqual(await sheetsNow(), before);
    await ui.escape();
    await waitFor("the form closed", async () => (await ui.modals()).length === 0);
    await ui.clearToasts();

    // An LX file through the program's open dialog: three lists, the empty one disabled; the first with its
    // skipped duplicate. The dialog's answer is the file named here (the real dialog is driven in
    // theme-archives.test.mjs); what the page asked it for is kept.
    const chooseFile = (path) =>
      ui.page(
        `const dialog = window["@infra/system-util"].dialog; window.__lxAsked = [];
        dialog.showOpenDialog = async (options) => { window.__lxAsked.push(options); return { canceled: false, filePaths: [a[0]] }; };
        document.querySelector(".p-plugin-import__entry--lx").click(); return true;`,
        path,
      );
    const lxFile = join(sandbox.dirs.home, "晨跑.lxmc");
    writeFileSync(lxFile, gzipSync(Buffer.from(JSON.stringify(LX_DOCUMENT))));
    await openImport();
    await chooseFile(lxFile);
    await waitFor("the playlist choice", async () => (await ui.modals()).includes("选择要导入的洛雪歌单"));
    const choice = await ui.page(
      `return [...document.querySelectorAll(".p-plugin-import__entry")].map((e) => [e.textContent, e.disabled]);`,
    );
    assert.deepEqual(choice, [
      ["晨跑2 首", false],
      ["未命名歌单 21 首", false],
      ["本地歌0 首", true],
    ]);
    assert.deepEqual(await ui.page(`return window.__lxAsked;`), [
      {
        filters: [
          { name: "洛雪歌单文件（.lxmc / .json）", extensions: ["lxmc", "json"] },
          { name: "全部文件", extensions: ["*"] },
        ],
        properties: ["openFile"],
      },
    ]);
    await settle(driver);
    saveShot("import-lx-choice", main.id);
    await ui.clearToasts();
    await ui.click(".p-plugin-import__entry-name", "晨跑");
    const skipped = await ui.toast("已跳过 1 条重复、无效或不支持的曲目。");
    assert.equal(skipped.warn, true);
    await waitFor("the add-to-sheet dialog", async () => (await ui.modals()).includes("添加到歌单"));
    await ui.click(".modal .lib-row .lib-row__main", "新建歌单");
    await waitFor(
      "the new-sheet dialog",
      async () => (await ui.page(`return document.querySelector(".modal input")?.value ?? null;`)) === "晨跑",
    );
    await ui.click(".modal__footer button", "创建");
    await waitFor("the sheet 晨跑 with two songs", async () => (await sheetsNow()).includes("晨跑:2"));
    await waitFor("the dialogs closed", async () => (await ui.modals()).length === 0);

    // Bad files: each its text, no dialog after it, no sheet changed.
    const bomb = gzipSync(Buffer.alloc(40 * 1024 * 1024, 0x20), { level: 9 });
    const refusals = [
      [
        "a file over 32 MiB, refused from its size",
        "big.lxmc",
        Buffer.alloc(33 * 1024 * 1024, 0x20),
        "歌单文件或解压后的内容超过 32 MB，请在洛雪中分歌单导出。",
      ],
      [
        "a gzip file that grows past 32 MiB",
        "bomb.lxmc",
        bomb,
        "歌单文件或解压后的内容超过 32 MB，请在洛雪中分歌单导出。",
      ],
      [
        // Deeper than the page's parser goes: no playlist, not a file too large.
        "a million nested lists",
        "deep.json",
        Buffer.from(`{"type":"playListPart","data":${"[".repeat(1_000_000)}${"]".repeat(1_000_000)}}`),
        "无法读取此文件，请选择从洛雪音乐导出的歌单文件，而不是设置或完整备份。",
      ],
      [
        "a settings export",
        "settings.json",
        Buffer.from(JSON.stringify({ type: "setting", data: { "common.theme": "dark" } })),
        "无法读取此文件，请选择从洛雪音乐导出的歌单文件，而不是设置或完整备份。",
      ],
      [
        "not JSON",
        "broken.json",
        Buffer.from("{ not json"),
        "无法读取此文件，请选择从洛雪音乐导出的歌单文件，而不是设置或完整备份。",
      ],
      [
        "only local songs",
        "local.json",
        Buffer.from(JSON.stringify({ type: "playListPart_v2", data: LX_DOCUMENT.data[2] })),
        "文件中没有可导入的在线歌曲，本地文件不会随歌单导入。",
      ],
    ];
    const sheetsBefore = await sheetsNow();
    for (const [label, name, bytes, text] of refusals) {
      await ui.clearToasts();
      await openImport();
      const path = join(sandbox.dirs.home, name);
      writeFileSync(path, bytes);
      await chooseFile(path);
      const toast = await ui.toast(text);
      assert.equal(toast.warn, true, label);
      await waitFor(`${label}: the list usable again`, () =>
        ui.page(`return !document.querySelector(".p-plugin-import__entry--lx").disabled;`),
      );
      await ui.page(`${frame} return true;`); // the refusal's render painted
      assert.deepEqual(await ui.modals(), ["导入歌单"], `${label}: no further dialog`);
      await ui.escape();
      await waitFor(`${label}: the list closed`, async () => (await ui.modals()).length === 0);
    }
    assert.deepEqual(await sheetsNow(), sheetsBefore);
  },
  { timeoutMs: 180_000 },
);

const song = (platform, id, title) => ({
  platform,
  id,
  title,
  artist: "歌手",
  album: "专辑",
  duration: 200,
  artwork: null,
});

/** What an older version left in the web view's storage: three sheets over four stored songs, and its preferences. */
const LEGACY = {
  sheets: [
    {
      id: 11,
      title: "旧歌单甲",
      musicList: [
        { platform: "wy", id: 1 },
        { platform: "wy", id: 2 },
        { platform: "kw", id: "k9" },
        { platform: "wy", id: 4 },
        { platform: null, id: 5 },
      ],
    },
    {
      id: "favorite",
      title: "我喜欢",
      musicList: [
        { platform: "wy", id: 3 },
        { platform: "wy", id: 1 },
      ],
    },
    { id: 12, title: "空歌单", musicList: [{ platform: "tx", id: "gone" }] },
  ],
  songs: [
    { ...song("wy", 1, "旧歌一"), $$ref: 2, $$localPath: "/old/1.mp3" },
    song("wy", 2, "旧歌二"),
    song("wy", 3, "旧歌三"),
    { platform: "wy", id: 4, artist: "无名" },
  ],
  preferences: [
    {
      key: "starredMusicSheets",
      value: [
        { platform: "wy", id: 5001, title: "旧标题" },
        { platform: "tx", id: 7001, title: "旧收藏歌单" },
        { platform: "", id: 8 },
      ],
    },
    { key: "playList", value: [song("wy", 10, "旧队列一"), song("wy", 11, "旧队列二"), { platform: "wy", id: 12 }] },
    {
      key: "recentlyPlayList",
      value: [
        song("wy", 1, "旧历史重复"),
        ...Array.from({ length: 599 }, (_, i) => song("wy", 2000 + i, `旧历史${i}`)),
      ],
    },
  ],
};

const FLAG = "migration.v1Completed";

test(
  "legacy data: asked once with its counts, merged into a library with favourites, a starred sheet, a queue and history",
  async () => {
    const sandbox = makeSandbox();
    const start = async () => {
      const run = await startDriven(sandbox);
      run.main = await waitFor(
        "the main window",
        () => {
          const w = findWindow("main", run.programPid);
          return w && windowInfo(w.id).mapped && w;
        },
        { timeoutMs: 30_000 },
      );
      run.ui = importTools(run.driver);
      await waitFor(
        "the library and the player",
        () => run.ui.page(`return !!window["@infra/music-sheet"] && !!window.__qirvoAutomation;`),
        { timeoutMs: 30_000 },
      );
      return run;
    };
    const restart = async (run) => {
      await run.ui.page(`setTimeout(() => window.__QIRVO_IPC__.invoke("exit_app"), 200); return true;`);
      await run.program.exited;
      await run.stop();
      return start();
    };
    const sheetFile = () => {
      const found = execFileSync("find", [sandbox.dirs.root, "-name", "music-sheet.json"], { encoding: "utf8" })
        .trim()
        .split("\n")
        .filter(Boolean)[0];
      return found ? readFileSync(found, "utf8") : "";
    };
    const library = (ui) =>
      ui.page(
        `const s = window["@infra/music-sheet"];
      const sheets = await s.getAllSheets();
      const details = await Promise.all(sheets.map((m) => s.getSheetDetail(m.id)));
      return {
        sheets: details.map((d) => [d.id === "favorite" ? "favorite" : d.title, d.musicList.map((m) => m.platform + ":" + m.id)]),
        starred: (await s.getStarredSheets()).map((x) => [x.platform + ":" + x.id, x.title]),
        storedQueue: (await s.playQueueGetAll()).map((m) => m.platform + ":" + m.id),
        queue: window.__qirvoAutomation.player.playQueue.queue.map((m) => m.platform + ":" + m.id),
        flag: localStorage.getItem(a[0]),
      };`,
        FLAG,
      );
    const modalText = (ui) => ui.page(`return document.querySelector(".legacy-migration")?.textContent ?? null;`);

    // A first start without legacy data: nothing offered, the flag set, and no legacy database made by looking.
    let run = await start();
    let { ui } = run;
    await waitFor("the check's flag", () => ui.page(`return localStorage.getItem(a[0]) === "true";`, FLAG));
    const names = await ui.page(`return (await indexedDB.databases()).map((d) => d.name);`);
    assert.ok(!names.includes("musicSheetDB") && !names.includes("userPerferenceDB"), JSON.stringify(names));
    assert.equal(await modalText(ui), null);

    // The current library, then the older version's databases, and the flag cleared.
    await ui.page(`const song = (platform, id, title) => ({ platform, id, title, artist: "歌手", album: "专辑", duration: 200, artwork: null });
    const s = window["@infra/music-sheet"];
    await s.addMusic("favorite", [song("wy", "1", "当前喜欢")]);
    const sheet = await s.createSheet({ title: "现有歌单" });
    await s.addMusic(sheet.id, [song("kg", "K1", "现有歌")]);
    await s.starSheet({ platform: "wy", id: "5001", title: "新标题" });
    window.__qirvoAutomation.player.playQueue.setQueue([song("wy", "q1", "当前队列一"), song("wy", "q2", "当前队列二")]);
    const kv = await new Promise((resolve, reject) => {
      const q = indexedDB.open("QirvoPlayerKV", 1);
      q.onupgradeneeded = () => q.result.createObjectStore("kv");
      q.onsuccess = () => resolve(q.result);
      q.onerror = () => reject(q.error);
    });
    await new Promise((resolve, reject) => {
      const tx = kv.transaction("kv", "readwrite");
      tx.objectStore("kv").put([song("wy", "1", "当前一"), song("wy", "900", "当前二")], "recentlyPlayed");
      tx.oncomplete = resolve; tx.onerror = () => reject(tx.error);
    });
    kv.close();
    return true;`);
    await ui.page(
      `const make = (name, stores, fill) => new Promise((resolve, reject) => {
      const q = indexedDB.open(name, 3);
      q.onupgradeneeded = () => { for (const [store, options] of stores) q.result.createObjectStore(store, options); };
      q.onerror = () => reject(q.error);
      q.onsuccess = () => {
        const db = q.result;
        const tx = db.transaction(stores.map(([store]) => store), "readwrite");
        fill(tx);
        tx.oncomplete = () => { db.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    });
    const legacy = a[0];
    await make("musicSheetDB", [["sheets", { keyPath: "id" }], ["musicStore", { keyPath: ["platform", "id"] }]], (tx) => {
      for (const s of legacy.sheets) tx.objectStore("sheets").put(s);
      for (const s of legacy.songs) tx.objectStore("musicStore").put(s);
    });
    await make("userPerferenceDB", [["perference", { keyPath: "key" }]], (tx) => {
      for (const p of legacy.preferences) tx.objectStore("perference").put(p);
    });
    localStorage.removeItem(a[1]);
    return true;`,
      LEGACY,
      FLAG,
    );
    await waitFor("the library on disk", () =>
      ["现有歌单", "新标题", "当前队列一", "当前喜欢"].every((t) => sheetFile().includes(t)),
    );

    // The next start asks, with the legacy counts.
    run = await restart(run);
    ({ ui } = run);
    await waitFor("the migration dialog", async () => (await modalText(ui)) !== null, { timeoutMs: 30_000 });
    assert.deepEqual(await ui.modals(), ["导入旧版数据"]);
    assert.match(await modalText(ui), /检测到旧版 QirvoPlayer 的数据：3 个歌单，4 首歌曲。是否导入到当前版本？/);
    assert.match(await modalText(ui), /导入数据将追加到现有歌单，不会覆盖已有数据。/);
    const before = await library(ui);
    for (const [look, css] of LOOKS) {
      await ui.setLook(css);
      await settle(run.driver);
      saveShot(`legacy-migration-ask-${look}`, run.main.id);
    }

    // Importing, held on a transaction of the test's own so the progress can be seen; it cannot be closed meanwhile.
    await ui.page(`window.__holdLegacy = true;
    const db = await new Promise((resolve) => { const q = indexedDB.open("musicSheetDB"); q.onsuccess = () => resolve(q.result); });
    const tx = db.transaction("sheets", "readwrite");
    const store = tx.objectStore("sheets");
    const spin = () => { if (window.__holdLegacy) store.get("none").onsuccess = spin; };
    spin();
    tx.oncomplete = () => db.close();
    return true;`);
    await ui.click(".legacy-migration .modal__footer button", "导入");
    await waitFor("the progress", () =>
      ui.page(`return !!document.querySelector(".legacy-migration [role=progressbar]");`),
    );
    await ui.escape();
    await ui.page(`document.querySelector(".modal-backdrop, .modal__backdrop")?.click(); return true;`);
    assert.equal(
      await ui.page(
        `return !!document.querySelector(".legacy-migration [role=progressbar]") && !document.querySelector(".legacy-migration .modal__footer") && !document.querySelector(".legacy-migration .modal__close");`,
      ),
      true,
      "no way out while importing",
    );
    assert.match(await modalText(ui), /正在导入旧版数据，请稍候\.\.\./);
    await settle(run.driver);
    saveShot("legacy-migration-importing", run.main.id);
    await ui.page(`window.__holdLegacy = false; return true;`);
    const done = await ui.toast("导入成功");
    assert.match(done.text, /导入成功：3 个歌单，4 首歌曲/);
    await waitFor("the dialog closed", async () => (await modalText(ui)) === null);

    // Sheets appended (the legacy favourites into the favourites); the starred sheet kept as it was; the queue kept.
    const after = await waitFor("the legacy sheets", async () => {
      const l = await library(ui);
      return l.sheets.length === before.sheets.length + 2 && l;
    });
    const sheetOf = (l, title) => l.sheets.find(([t]) => t === title)?.[1];
    assert.deepEqual(sheetOf(after, "favorite"), ["wy:1", "wy:3"]);
    assert.deepEqual(sheetOf(after, "现有歌单"), ["kg:K1"]);
    assert.deepEqual(sheetOf(after, "旧歌单甲"), ["wy:1", "wy:2"]);
    assert.deepEqual(sheetOf(after, "空歌单"), []);
    assert.deepEqual(before.starred, [["wy:5001", "新标题"]]);
    assert.deepEqual(
      [...after.starred].sort(),
      [
        ["tx:7001", "旧收藏歌单"],
        ["wy:5001", "新标题"],
      ],
      "the starred sheet kept as it was, the new one added",
    );
    assert.deepEqual(
      [after.queue, after.storedQueue],
      [
        ["wy:q1", "wy:q2"],
        ["wy:q1", "wy:q2"],
      ],
      "a queue in use is not replaced",
    );
    assert.equal(after.flag, "true");
    const raw = await ui.page(`return await window["@infra/music-sheet"].getRawMusicItem("wy", "1");`);
    assert.ok(raw && !("$$ref" in raw) && !("$$localPath" in raw), JSON.stringify(raw));

    // History: the current entries first, then the legacy ones not present, 500 in all; the page shows the same list.
    const history = await waitFor("the merged history", async () => {
      const h =
        await ui.page(`const kv = await new Promise((resolve) => { const q = indexedDB.open("QirvoPlayerKV", 1); q.onsuccess = () => resolve(q.result); });
      const list = await new Promise((resolve) => { const r = kv.transaction("kv").objectStore("kv").get("recentlyPlayed"); r.onsuccess = () => resolve(r.result); });
      kv.close(); return list ?? [];`);
      return h.length > 2 && h;
    });
    assert.equal(history.length, 500);
    assert.deepEqual(
      history.slice(0, 3).map((m) => [m.id, m.title]),
      [
        ["1", "当前一"],
        ["900", "当前二"],
        ["2000", "旧历史0"],
      ],
    );
    assert.equal(history.at(-1).id, "2497");
    await ui.page(`location.hash = "#/recently-played"; return true;`);
    await waitFor(
      "the recently played page",
      async () =>
        (
          await ui.page(
            `return [...document.querySelectorAll(".song-table__row .song-table__cell--title")].slice(0, 3).map((e) => e.textContent);`,
          )
        ).join() === "当前一,当前二,旧历史0",
    );

    // The start after: nothing offered again. Then an empty queue: the legacy queue goes in through the player.
    run = await restart(run);
    ({ ui } = run);
    // Nothing says the start's check has let the flag stand, so only a wait
    // shows no dialog is coming; it can only miss a fault, never fail a
    // sound program.
    await sleep(2000);
    assert.equal(await modalText(ui), null, "asked only once");
    await ui.page(
      `window.__qirvoAutomation.player.playQueue.setQueue([]); localStorage.removeItem(a[0]); return true;`,
      FLAG,
    );
    await waitFor("the empty queue on disk", () => !sheetFile().includes("当前队列一"));
    run = await restart(run);
    ({ ui } = run);
    await waitFor("the migration dialog again", async () => (await modalText(ui)) !== null, { timeoutMs: 30_000 });
    await ui.click(".legacy-migration .modal__footer button", "导入");
    await ui.toast("导入成功");
    const filled = await waitFor("the legacy queue", async () => {
      const l = await library(ui);
      return l.queue.length > 0 && l.storedQueue.length > 0 && l;
    });
    assert.deepEqual(
      [filled.queue, filled.storedQueue],
      [
        ["wy:10", "wy:11"],
        ["wy:10", "wy:11"],
      ],
    );
  },
  { timeoutMs: 240_000 },
);
