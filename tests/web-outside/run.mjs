// The three entry pages in Debian's Chromium, outside the desktop shell: the
// service layer must install with the documented fall-backs (commands answer
// null after a warning, the label is "main", defaults apply).
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, relative, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import assert from "node:assert/strict";
import { CORE_KEYS, LATER_KEYS } from "../e2e/lib/service-keys.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../../web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const playwright = await import(pathToFileURL(require.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

const PAGES = { main: "mainWindow.html", lyric: "lyricWindow.html", minimode: "minimodeWindow.html" };

const work = mkdtempSync(join(tmpdir(), "qirvo-web-outside-"));
const pageRoot = join(work, "pages");
const outDir = join(work, "dist");
mkdirSync(pageRoot);

const realConfig = join(webDir, "vite.config.ts");
if (existsSync(realConfig)) {
  // The application's own build: its entry pages, boot guard included.
  process.env.QIRVO_WEB_OUT_DIR = outDir;
  await build({ root: webDir, configFile: realConfig, logLevel: "error", build: { outDir, emptyOutDir: true } });
} else {
  // Minimal pages around the real entry modules, until the application's
  // pages and build configuration are in this tree.
  for (const [entry, file] of Object.entries(PAGES)) {
    const src = relative(pageRoot, join(webDir, "src/entries", entry + ".tsx"))
      .split("\\")
      .join("/");
    writeFileSync(
      join(pageRoot, file),
      `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${entry}</title></head>` +
        `<body><div id="root"></div><script type="module" src="${src}"></script></body></html>`,
    );
  }
  await build({
    root: pageRoot,
    configFile: false,
    logLevel: "error",
    resolve: { alias: { "@": join(webDir, "src") } },
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: Object.fromEntries(Object.entries(PAGES).map(([k, f]) => [k, join(pageRoot, f)])) },
    },
  });
}
// Probe pages, served from the same origin: the stores, and the player bar alone.
const probeRoot = join(work, "probe");
mkdirSync(probeRoot);
const probePages = { kvProbe: "kv-probe.ts", playerBarProbe: "player-bar-probe.ts", radioProbe: "radio-probe.ts" };
for (const [name, source] of Object.entries(probePages)) {
  writeFileSync(
    join(probeRoot, name + ".html"),
    `<!doctype html><html lang="zh-CN"><meta charset="utf-8"><body><script type="module" src="${relative(probeRoot, join(here, source)).split("\\").join("/")}"></script></body></html>`,
  );
}
await build({
  root: probeRoot,
  base: "./",
  configFile: false,
  logLevel: "error",
  resolve: { alias: { "@": join(webDir, "src") } },
  build: {
    outDir: join(outDir, "probe"),
    emptyOutDir: true,
    target: "es2022",
    rollupOptions: {
      input: Object.fromEntries(Object.keys(probePages).map((name) => [name, join(probeRoot, name + ".html")])),
    },
  },
});

for (const file of Object.values(PAGES)) {
  if (!existsSync(join(outDir, file))) throw new Error("the build did not produce " + file);
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
// A radio directory's answers for the radio probe.
const RADIO_ANSWERS = {
  "/radio/servers": [200, { "cache-control": "public, max-age=300" }, '[{"name":"de1"}]'],
  "/radio/no-store": [200, { "cache-control": "max-age=0, no-store" }, "[]"],
  "/radio/moved": [302, { location: "/radio/servers" }, ""],
  "/radio/missing": [404, {}, "gone"],
  "/radio/latin1": [200, {}, Buffer.from([0x22, 0xe9, 0x22])],
  "/radio/huge": [200, {}, `"${"a".repeat(1024 * 1024)}"`],
};
const server = createServer((req, res) => {
  const radio = RADIO_ANSWERS[new URL(req.url, "http://x").pathname];
  if (radio) {
    res.writeHead(radio[0], radio[1]).end(radio[2]);
    return;
  }
  const path = join(outDir, decodeURIComponent(new URL(req.url, "http://x").pathname));
  if (!path.startsWith(outDir) || !existsSync(path)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
  res.end(readFileSync(path));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"],
});

let failures = 0;
async function check(name, fn) {
  try {
    await fn();
    console.log("ok   " + name);
  } catch (error) {
    failures += 1;
    console.log(
      "FAIL " +
        name +
        "\n     " +
        String(error?.message ?? error)
          .split("\n")
          .join("\n     "),
    );
  }
}

try {
  for (const [entry, file] of Object.entries(PAGES)) {
    const page = await browser.newPage();
    const consoleLines = [];
    page.on("console", (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(base + file);
    await page.waitForFunction(() => Object.keys(window).some((k) => k.startsWith("@infra/")));

    await check(`${entry}: exactly the service keys of a plain browser, in order`, async () => {
      const keys = await page.evaluate(() => Object.keys(window).filter((k) => k.startsWith("@infra/")));
      // Outside the shell every page counts as "main".
      assert.deepEqual(keys.slice(0, 7), [...CORE_KEYS, "@infra/app-sync"]);
      const later = keys.slice(7);
      assert.deepEqual(
        later,
        LATER_KEYS.filter((k) => later.includes(k)),
      );
      assert.deepEqual(pageErrors, []);
    });

    await check(`${entry}: bootstrap message and one warning per command`, async () => {
      assert.ok(consoleLines.some((l) => l.text === "[OvaneBridge] Synchronously auto-injected all context bridges."));
      assert.ok(
        consoleLines.some(
          (l) =>
            l.type === "warning" &&
            l.text.startsWith("[OvaneBridge] Environment is not Ovane, skip invoke: global_context_get"),
        ),
      );
    });

    await check(`${entry}: global context keeps its defaults`, async () => {
      const ctx = await page.evaluate(() => window.globalContext);
      assert.deepEqual(ctx, {
        appVersion: "",
        appPath: { defaultDownloadPath: "", temp: "", userData: "", res: "" },
        platform: "linux",
        wayland: false,
        isWin10OrAbove: false,
        updateConfigured: false,
        themeStoreBases: "",
      });
    });

    await check(`${entry}: services answer their neutral values`, async () => {
      const r = await page.evaluate(async () => {
        const w = window;
        const config = await w["@infra/app-config"].syncConfig();
        const logger = w["@infra/logger"];
        let clearThrew = "";
        try {
          logger.clearLogs();
        } catch (e) {
          clearThrew = e.message;
        }
        const readErr = await logger.readLogs().then(
          () => "",
          (e) => e.message,
        );
        return {
          configKeys: Object.keys(config).length,
          fontSize: config["lyric.fontSize"],
          port: await w["@infra/request-forwarder"].getPort(),
          cacheSize: await w["@infra/system-util"].app.getCacheSize(),
          shown: await w["@infra/system-util"].shell.showItemInFolder("/x"),
          dialog: await w["@infra/system-util"].dialog.showOpenDialog({}),
          isFile: await w["@infra/fs-util"].isFile("/x"),
          logSilent: logger.log({ a: 1 }) === undefined,
          readErr,
          clearThrew,
          lang: (await w["@infra/i18n"].setupLanguage()).allLangs,
          checkUpdate: await w["@infra/system-util"].app.checkUpdate().then(
            () => "",
            (e) => e.message,
          ),
        };
      });
      assert.deepEqual(r, {
        configKeys: 41,
        fontSize: 48,
        port: null,
        cacheSize: 0,
        shown: null,
        dialog: { canceled: true, filePaths: [] },
        isFile: null,
        logSilent: true,
        readErr: "诊断日志仅在桌面应用中可用",
        clearThrew: "诊断日志仅在桌面应用中可用",
        lang: ["zh-CN"],
        checkUpdate: "应用内更新仅在桌面应用中可用",
      });
    });

    await page.close();
  }

  // At the window's smallest size every control of the player bar lies inside
  // the window, and a long title keeps a readable share of the bar.
  await check(
    "player bar: every control inside a 900 × 600 window; a long title and artist keep their shares",
    async () => {
      const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
      try {
        await page.goto(base + "probe/playerBarProbe.html");
        await page.waitForFunction(
          () => !!document.querySelector(".l-player-bar__right button") && typeof window.showSong === "function",
        );
        const outside = () =>
          page.evaluate(() =>
            [...document.querySelectorAll(".l-player-bar button")]
              .map((b) => ({
                label: b.title || b.getAttribute("aria-label") || b.textContent,
                box: b.getBoundingClientRect(),
              }))
              .filter(
                ({ box }) =>
                  box.width === 0 || box.left < 0 || box.right > innerWidth || box.top < 0 || box.bottom > innerHeight,
              )
              .map(({ label }) => label),
          );
        assert.deepEqual(await outside(), [], "idle bar");
        const title = "A very long song title that goes on and on, far wider than any player bar";
        await page.evaluate(
          (title) =>
            window.showSong({
              platform: "本地",
              id: "long",
              title,
              artist: "An artist with a rather long name as well",
              album: "x",
              duration: 200,
            }),
          title,
        );
        await page.waitForFunction(
          (title) => document.querySelector(".l-player-bar__title")?.textContent === title,
          title,
        );
        assert.deepEqual(await outside(), [], "bar with a long title");
        // A long title and a long artist share the line; neither collapses.
        const [titleWidth, artistWidth] = await page.evaluate(() =>
          [".l-player-bar__title", ".l-player-bar__artist"].map(
            (s) => document.querySelector(s).getBoundingClientRect().width,
          ),
        );
        assert.ok(titleWidth >= 75, `the title gets ${titleWidth} px`);
        assert.ok(artistWidth >= 75, `the artist gets ${artistWidth} px`);
      } finally {
        await page.close();
      }
    },
  );

  await check("radio directory requests on the page's own fetch", async () => {
    const page = await browser.newPage();
    try {
      await page.goto(base + "probe/radioProbe.html");
      await page.waitForFunction(() => typeof window.requestRadioJson === "function");
      const r = await page.evaluate(async () => {
        const ask = (path, browser = true) =>
          window.requestRadioJson(path, { timeoutMs: 5000, browser }).then(
            (v) => v,
            (e) => e.message,
          );
        return {
          servers: await ask("/radio/servers"),
          noStore: await ask("/radio/no-store"),
          domestic: await ask("/radio/servers", false),
          moved: await ask("/radio/moved"),
          missing: await ask("/radio/missing"),
          latin1: await ask("/radio/latin1"),
          huge: await ask("/radio/huge"),
        };
      });
      assert.deepEqual(r.servers, { data: [{ name: "de1" }], canCache: true });
      assert.deepEqual(r.noStore, { data: [], canCache: false });
      assert.equal(r.domestic, "国内电台需要桌面网络服务");
      assert.match(r.moved, /fetch/i, "a redirect is an error, not followed");
      assert.equal(r.missing, "电台接口返回 HTTP 404");
      assert.match(r.latin1, /encod|decod/i);
      assert.equal(r.huge, "电台响应超出容量");
    } finally {
      await page.close();
    }
  });

  // Two pages of one origin share the IndexedDB database without notice.
  const context = await browser.newContext();
  const [a, b] = [await context.newPage(), await context.newPage()];
  for (const p of [a, b]) {
    await p.goto(base + "probe/kvProbe.html");
    await p.waitForFunction(() => typeof window.KvStore === "object");
  }
  await check("KvStore: one page's write is read by another", async () => {
    await a.evaluate(() => window.KvStore.set("recentlyPlayed", [{ platform: "wy", id: "1", at: new Date(5) }]));
    const got = await b.evaluate(async () => {
      const v = await window.KvStore.get("recentlyPlayed");
      return { id: v[0].id, isDate: v[0].at instanceof Date, missing: await window.KvStore.get("nope") };
    });
    assert.deepEqual(got, { id: "1", isDate: true, missing: undefined });
  });
  await check("KvStore: setMany lands whole or not at all", async () => {
    const r = await b.evaluate(async () => {
      await window.KvStore.setMany(
        [
          ["k1", 1],
          ["k2", 2],
        ],
        ["recentlyPlayed"],
      );
      const err = await window.KvStore.setMany([
        ["k1", 10],
        ["k3", () => 0],
      ]).then(
        () => "",
        (e) => e.name,
      );
      return {
        err,
        k1: await window.KvStore.get("k1"),
        k3: await window.KvStore.get("k3"),
        gone: await window.KvStore.get("recentlyPlayed"),
      };
    });
    assert.deepEqual(r, { err: "DataCloneError", k1: 1, k3: undefined, gone: undefined });
    assert.equal(await a.evaluate(() => window.KvStore.get("k2")), 2);
  });
  await check("KvStore: remove, and LocalJsonStorage shared across pages", async () => {
    await a.evaluate(async () => {
      await window.KvStore.remove("k1");
      window.LocalJsonStorage.set("player.volume", 0.4);
      localStorage.setItem("bad", "{");
    });
    const r = await b.evaluate(async () => ({
      k1: await window.KvStore.get("k1"),
      volume: window.LocalJsonStorage.get("player.volume"),
      bad: window.LocalJsonStorage.get("bad"),
    }));
    assert.deepEqual(r, { k1: undefined, volume: 0.4, bad: null });
  });
  await context.close();
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}

if (failures > 0) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log("web pages outside the shell: all checks passed");
