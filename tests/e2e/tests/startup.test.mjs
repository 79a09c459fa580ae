// Start-up of the real program: three windows from the description, only the
// main one shown, pages from the embedded assets, the "app-start" entry.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, renameSync, statSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { test, sleep, waitFor } from "../lib/harness.mjs";
import { hostRoundTrip, inPage, logLines, makeSandbox, startDriven } from "../lib/program.mjs";
import { sheetDocumentPath, song, writeSheetDocument } from "../lib/sheet-document.mjs";
import { findWindow, netWmState, screenSize, startScreenCapture, windowInfo } from "../lib/x11.mjs";

test("start-up shows only the centred main window and loads its page from the application origin", async () => {
  const sandbox = makeSandbox();
  const { driver, programPid } = await startDriven(sandbox);

  const main = await waitFor("the main window", () => findWindow("main", programPid));
  const mainInfo = await waitFor("the main window to be mapped", () => {
    const info = windowInfo(main.id);
    return info.mapped && info;
  });
  // All windows are made before the first one is shown.
  const lyric = findWindow("lyric", programPid);
  const minimode = findWindow("minimode", programPid);
  assert.ok(lyric && minimode, "the lyric and mini-mode windows exist from the start");
  const screen = screenSize();
  assert.equal(mainInfo.width, 1020);
  assert.equal(mainInfo.height, 690);
  assert.equal(mainInfo.x, Math.floor((screen.width - 1020) / 2));
  assert.equal(mainInfo.y, Math.floor((screen.height - 690) / 2));
  assert.equal(windowInfo(lyric.id).mapped, false, "lyric window hidden");
  assert.equal(windowInfo(minimode.id).mapped, false, "mini-mode window hidden");
  assert.deepEqual(windowInfo(lyric.id).width, 800);

  const lyricState = netWmState(lyric.id);
  assert.ok(lyricState.includes("_NET_WM_STATE_ABOVE"), `lyric keeps above: ${lyricState}`);
  assert.ok(lyricState.includes("_NET_WM_STATE_SKIP_TASKBAR"), `lyric has no taskbar button: ${lyricState}`);
  assert.ok(!netWmState(main.id).includes("_NET_WM_STATE_SKIP_TASKBAR"), "main window has a taskbar button");

  // The page's router may already have moved to the start page's route.
  assert.match(await driver.getCurrentUrl(), /^qirvo:\/\/localhost\/mainWindow\.html(#\/.*)?$/);
  const page = await waitFor("the main page to mount", async () => {
    const r = await inPage(
      driver,
      `return { label: window.__QIRVO_IPC__ && window.__QIRVO_IPC__.label,
                mounted: !!document.getElementById("root").firstElementChild,
                title: document.title };`,
    );
    return r.ok && r.v.mounted && r.v;
  });
  assert.deepEqual(page, { label: "main", mounted: true, title: "QirvoPlayer" });

  // The boot guard reports 1500 ms after a failure; nothing may have failed.
  // A timer of the same delay set now runs after every report the guard set
  // before it (the page runs its timers in the order they fall due).
  const overlay = await inPage(
    driver,
    `await new Promise((r) => setTimeout(r, 1500));
     return document.getElementById("boot-error-overlay")?.textContent ?? null;`,
  );
  assert.deepEqual(overlay, { ok: true, v: null });

  // The set-up step started the media forwarder on loopback.
  const port = await waitFor("the forwarder's port", async () => {
    const r = await inPage(driver, `return await window.__QIRVO_IPC__.invoke("forwarder_get_port");`);
    return r.ok && r.v;
  });
  assert.ok(Number.isInteger(port) && port > 0 && port < 65536, `port ${port}`);

  const first = logLines(sandbox)[0];
  assert.equal(first?.event, "app-start");
  assert.deepEqual(first.fields, { arch: "x86_64", networkProxyEnabled: false, os: "linux", version: "1.0.74" });
});

// A hidden window has no page until it is first shown: after the main shell
// has painted, the lyric and mini-mode views are still empty. Shown, each
// loads its own entry page from the application origin and asks the main
// window for the player's state.
test("the hidden windows load their own entry page on the application origin when first shown", async () => {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("three browsing contexts", async () => (await driver.getAllWindowHandles()).length === 3);
  const main = await driver.getWindowHandle();
  await waitFor("the main shell painted", async () => {
    const r = await inPage(driver, `return !!performance.getEntriesByName("main-shell-painted")[0];`);
    return r.ok && r.v;
  });
  const others = (await driver.getAllWindowHandles()).filter((h) => h !== main);
  const describe = () =>
    inPage(
      driver,
      `const sync = window["@infra/app-sync-auxiliary"];
       return { url: location.origin + location.pathname, label: window.__QIRVO_IPC__ ? window.__QIRVO_IPC__.label : null,
                mounted: !!document.getElementById("root")?.firstElementChild,
                snapshot: !!sync && "repeatMode" in sync.getAppState() };`,
    );
  const pages = async () => {
    const out = [];
    for (const handle of others) {
      await driver.switchTo().window(handle);
      out.push((await describe()).v);
    }
    await driver.switchTo().window(main);
    return out;
  };
  // Whatever the host does at start it has done when it answers a command
  // sent after the shell painted.
  await hostRoundTrip(driver);
  assert.deepEqual(
    (await pages()).map((p) => p.label),
    [null, null],
    "no hidden page after the shell painted",
  );

  const show = {
    lyric: `await window.__QIRVO_IPC__.invoke("sync_lyric_window", { enabled: true, alwaysOnTop: true, locked: false });`,
    minimode: `await window.__QIRVO_IPC__.invoke("enter_minimode");`,
  };
  const loaded = {};
  for (const label of ["lyric", "minimode"]) {
    const r = await inPage(driver, `${show[label]} return true;`);
    assert.equal(r.ok, true, r.e);
    const page = await waitFor(`the ${label} page with the player's state`, async () =>
      (await pages()).find((p) => p.label === label && p.mounted && p.snapshot),
    );
    loaded[label] = page.url;
  }
  assert.deepEqual(loaded, {
    lyric: "qirvo://localhost/lyricWindow.html",
    minimode: "qirvo://localhost/minimodeWindow.html",
  });
});

// The main window's frames from before its start until the shell is painted,
// recorded off the screen: the frames from the one in which the window is
// first seen mapped, and the desktop's usual colour behind it.
async function recordStart(sandbox) {
  const screen = screenSize();
  const rect = {
    x: Math.floor((screen.width - 1020) / 2),
    y: Math.floor((screen.height - 690) / 2),
    width: 1020,
    height: 690,
  };
  // The window of an earlier case's program may outlive that program for a
  // moment: recorded, it would pass for this window, and its going away
  // would show the desktop (left #3a6ea5, grey 101, by the window tests) as
  // this window's "first frame".
  await waitFor("no main window of an earlier program", () => !findWindow("main"), { timeoutMs: 15_000 });
  const capture = startScreenCapture(rect);
  // The desktop at rest before the start: ten identical frames in a row
  // (a window of an earlier case may still be going away).
  await waitFor(
    "the desktop at rest",
    () => {
      const recorded = capture.frames().slice(-10);
      return recorded.length === 10 && recorded.every((f) => f.equals(recorded[0]));
    },
    { timeoutMs: 15_000 },
  );
  const before = capture.frameCount();

  // The frame count when the window is first seen mapped.
  let mappedAt = null;
  const watching = (async () => {
    while (mappedAt === null) {
      try {
        const main = findWindow("main");
        if (main && windowInfo(main.id).mapped) mappedAt = capture.frameCount();
      } catch {
        // A window that went away while it was being looked at.
      }
      if (mappedAt === null) await sleep(5);
    }
  })();
  const { driver } = await startDriven(sandbox);
  await watching;
  await waitFor("the shell", async () => {
    const r = await inPage(
      driver,
      `return !!document.querySelector(".l-sidebar") && !document.getElementById("startup-splash");`,
    );
    return r.ok && r.v;
  });
  const painted = capture.frameCount();
  await waitFor("a few frames of the painted shell", () => capture.frameCount() >= painted + 5);
  const frames = (await capture.stop()).slice(before - 1);
  // Frames reach the test a little after they were taken: the ones from the
  // frame before the window was seen mapped on.
  return { driver, desktop: median(frames[0]), all: frames, fromMapped: frames.slice(mappedAt - before + 1) };
}

const mean = (f) => f.reduce((sum, v) => sum + v, 0) / f.length;
const median = (f) => [...f.subarray(0, 1 << 16)].sort((a, b) => a - b)[1 << 15];

// Nothing drawn into the window but its background of #121212 (grey 18).
const onlyWindowBackground = (f) => f.every((v) => Math.abs(v - 18) <= 3);

test(
  "the main window is the look's dark colour from its first frame",
  async () => {
    const { desktop, all, fromMapped } = await recordStart(makeSandbox());
    // The first frame whose usual colour is no longer the desktop's is the
    // window's first (a window the window system shows at another place
    // first, or a part of the desktop repainted, changes a few pixels, not
    // the frame's colour).
    const first = fromMapped.find((f) => median(f) !== desktop);
    assert.ok(first, "the window appears in the recording");
    // #121212 in grey.
    assert.ok(Math.abs(median(first) - 18) <= 3, `first frame's colour: grey ${median(first)}`);
    const bright = all.map((f, i) => [i, mean(f)]).filter(([, m]) => m > 200);
    assert.deepEqual(bright, [], "no near-white frame");
  },
  { timeoutMs: 90_000 },
);

// A theme pack chosen before a restart: the page's first frame (the first
// with more than the window's own background) is already the pack's, never
// the default look's start-up text on its dark colour.
test(
  "after a restart the saved theme pack is in the main window's first painted frame",
  async () => {
    const sandbox = makeSandbox();
    const first = await startDriven(sandbox);
    const chosen = await waitFor("the light pack chosen", async () => {
      const r = await inPage(
        first.driver,
        `const service = window["@infra/themepack"]; if (!service) return false;
        const pack = (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://light");
        await service.selectTheme(pack); return !!localStorage.getItem("themepack-cache");`,
      );
      return r.ok && r.v;
    });
    assert.ok(chosen);
    await inPage(first.driver, `setTimeout(() => window.__QIRVO_IPC__.invoke("exit_app"), 200); return true;`);
    await first.program.exited;

    const { desktop, fromMapped } = await recordStart(sandbox);
    const page = fromMapped.find((f) => median(f) !== desktop && !onlyWindowBackground(f));
    assert.ok(page, "the page appears in the recording");
    // The light pack's background, rgb(248, 249, 250).
    assert.ok(median(page) >= 240, `the page's first frame: grey ${median(page)}`);
  },
  { timeoutMs: 90_000 },
);

// The sheet document is a named pipe that the test fills only after it has
// seen the shell: the shell cannot have waited for the document. A song added
// to the favourites while the document is still arriving is kept once the
// 100,000 songs are in, and after a restart.
test(
  "the shell shows while a large sheet document is loading, and an edit made meanwhile survives the load and a restart",
  async () => {
    const sandbox = makeSandbox();
    const file = sheetDocumentPath(sandbox);
    const full = join(sandbox.dirs.root, "full.json");
    writeSheetDocument({ dirs: { config: join(sandbox.dirs.root, "staging") } }, 100_000);
    renameSync(sheetDocumentPath({ dirs: { config: join(sandbox.dirs.root, "staging") } }), full);
    mkdirSync(dirname(file), { recursive: true });
    execFileSync("mkfifo", [file]);

    const first = await startDriven(sandbox);
    const shell = await waitFor("the shell with the sheet list still loading", async () => {
      const r = await inPage(
        first.driver,
        `
      const busy = document.querySelector(".l-sidebar [aria-busy='true']");
      return !!(document.querySelector(".l-sidebar") && document.querySelector(".l-topbar") && document.querySelector(".l-player-bar") && busy) && busy.textContent;`,
      );
      return r.ok && r.v;
    });
    assert.equal(shell, "加载中");
    const liked = song(100_000_001);
    const edit = await inPage(
      first.driver,
      `window.__edit = window["@infra/music-sheet"].addMusic("favorite", [a[0]]); return true;`,
      liked,
    );
    assert.deepEqual(edit, { ok: true, v: true });

    await writeFile(file, readFileSync(full));
    const listed = await waitFor(
      "the sheet list after the load",
      async () => {
        const r = await inPage(
          first.driver,
          `return [...document.querySelectorAll(".l-sidebar__item-label")].map((e) => e.textContent);`,
        );
        return r.ok && r.v.includes("大歌单") && r.v;
      },
      { timeoutMs: 60_000 },
    );
    assert.ok(listed.includes("我喜欢"), listed.join(", "));
    assert.deepEqual(await inPage(first.driver, `return await window.__edit;`), {
      ok: true,
      v: { added: 1, truncated: 0 },
    });
    await waitFor(
      "the document saved",
      () => {
        try {
          return statSync(file).isFile() && readFileSync(file, "utf8").includes(liked.title);
        } catch {
          return false;
        }
      },
      { timeoutMs: 60_000 },
    );
    await first.stop();

    const second = await startDriven(sandbox);
    await second.driver.manage().setTimeouts({ script: 120_000 });
    const after = await waitFor(
      "the sheets after a restart",
      async () => {
        const r = await inPage(
          second.driver,
          `
      const store = window["@infra/music-sheet"];
      if (!store) return null;
      const [favorite, big] = await Promise.all([store.getSheetDetail("favorite"), store.getSheetDetail("big")]);
      return { favorite: favorite.musicList.map((s) => s.title), big: big.musicList.length };`,
        );
        return r.ok && r.v;
      },
      { timeoutMs: 60_000 },
    );
    assert.deepEqual(after, { favorite: [liked.title], big: 100_000 });
  },
  { timeoutMs: 240_000 },
);
