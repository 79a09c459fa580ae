// The desktop lyric window and mini mode in the real program, under a real
// window manager (openbox) and a compositor (xcompmgr): placement on one and
// two monitors and at scale 2, keep-above and skip-taskbar, click-through
// when locked, the remembered place after a drag, close, and mini mode.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { sleep, test, waitFor } from "../lib/harness.mjs";
import {
  handleOf,
  hostRoundTrip,
  inPage,
  makeSandbox,
  pointerCounts,
  settle,
  startDriven,
  startProgram,
} from "../lib/program.mjs";
import { startedWithShell } from "../lib/theme-packs.mjs";
import { netWmState, requestClose, saveShot, windowInfo } from "../lib/x11.mjs";
import { dragWindow, findClientWindow, splitScreen, startDesktop, xdotool } from "../lib/desktop.mjs";

const LYRIC_ON = { "lyric.enableDesktopLyric": true };

function storedConfig(sandbox) {
  return JSON.parse(readFileSync(join(sandbox.dirs.config, "QirvoPlayer", "app-config.json"), "utf8"));
}

async function mapped(label, pid) {
  const w = await waitFor(`the ${label} window`, () => findClientWindow(label, pid), { timeoutMs: 20_000 });
  await waitFor(`the ${label} window to be mapped`, () => windowInfo(w.id).mapped, { timeoutMs: 20_000 });
  return w;
}

// A picture of one screen region (a window as the compositor shows it over
// the desktop), saved as build/e2e-shots/<name>.png.
function shotOfRegion(name, { x, y, width, height }, margin = 24) {
  const file = saveShot(name);
  const geometry = `${width + 2 * margin}x${height + 2 * margin}+${Math.max(0, x - margin)}+${Math.max(0, y - margin)}`;
  execFileSync("convert", [file, "-crop", geometry, "+repage", file]);
  return file;
}

// The share of pixels that differ by more than a little between two
// pictures of the same size.
function differingShare(a, b) {
  const r = spawnSync("compare", ["-metric", "AE", "-fuzz", "10%", a, b, "null:"], { encoding: "utf8" });
  const [width, height] = execFileSync("identify", ["-format", "%w %h", a], { encoding: "utf8" })
    .split(" ")
    .map(Number);
  return Number(r.stderr.trim()) / (width * height);
}

// A picture of a region once the screen shows a finished frame there: two
// pictures in a row alike (the page has painted and the compositor has put
// it on the screen).
async function steadyShotOfRegion(name, region) {
  let previous = null;
  return waitFor(
    `a steady picture for ${name}`,
    () => {
      const file = shotOfRegion(name, region);
      const picture = `${file}.previous.png`;
      const steady = previous !== null && differingShare(previous, file) === 0;
      execFileSync("cp", [file, picture]);
      previous = picture;
      return steady && file;
    },
    { timeoutMs: 20_000 },
  ).finally(() => previous && rmSync(previous, { force: true }));
}

const SONG = {
  platform: "本地",
  id: "e2e-1",
  title: "旧信纸",
  artist: "晚风乐队",
  album: "夏夜",
  duration: 200,
  artwork: null,
};
const LINES = ["晚风吹过街角的路灯", "月光洒在窗前的旧信纸上", "我们说好明天再见"].map((lrc, index) => ({
  time: 10 * (index + 1),
  lrc,
  index,
}));

// What the player would publish: the state every auxiliary window follows.
async function publishState(driver, state) {
  const r = await inPage(
    driver,
    `await window.__QIRVO_IPC__.emit("ovane-app-state-sync", { v: 1, from: "main", full: false, state: a[0] }); return true;`,
    state,
  );
  assert.equal(r.ok, true, r.e);
}

async function settings(driver, patch) {
  const r = await inPage(driver, `window["@infra/app-config"].setConfig(a[0]); return true;`, patch);
  assert.equal(r.ok, true, r.e);
}

test(
  "the desktop lyric window: placed, kept above, click-through when locked, remembered after a drag, hidden on close; mini mode swaps windows",
  async () => {
    await startDesktop();
    const sandbox = makeSandbox({ config: LYRIC_ON });
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mapped("main", programPid);
    const lyric = await mapped("lyric", programPid);

    // Default place on the 1280 × 1024 screen: centred, 72 px above the bottom.
    await waitFor("the default place", () => {
      const g = windowInfo(lyric.id);
      return g.x === 240 && g.y === 792 && g.width === 800 && g.height === 160;
    });
    const state = netWmState(lyric.id);
    assert.ok(state.includes("_NET_WM_STATE_ABOVE"), state.join());
    assert.ok(state.includes("_NET_WM_STATE_SKIP_TASKBAR"), state.join());

    // The main page records settings writes, presses that reach it and player
    // commands from the other windows.
    await waitFor(
      "the main page's bridge",
      async () => (await inPage(driver, `return !!window["@infra/app-config"];`)).v,
    );
    await inPage(
      driver,
      `
    window.__writes = []; window.__presses = 0; window.__commands = [];
    await window.__QIRVO_IPC__.listen("app-config-update", (p) => window.__writes.push({ at: Date.now(), patch: p.patch }));
    await window.__QIRVO_IPC__.listen("ovane-command", (m) => window.__commands.push(m.command));
    document.addEventListener("mousedown", () => window.__presses++, true);
    return true;`,
    );
    const placeWrites = async () =>
      (await inPage(driver, `return window.__writes.filter((w) => "private.lyricWindowPosition" in w.patch);`)).v;

    // The lyric line, outlined, over the desktop and the main window. The
    // lyric page asks the main window for the whole state when it starts;
    // that answer must not land after the state sent here.
    const mainHandle = await driver.getWindowHandle();
    let lyricHandle = null;
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      if ((await inPage(driver, `return document.body.dataset.window;`)).v === "lyric") lyricHandle = h;
    }
    await driver.switchTo().window(mainHandle);
    assert.ok(lyricHandle, "the lyric page");
    // In the lyric page: its shell's classes and the presses it handled.
    const inLyric = async (fn) => {
      await driver.switchTo().window(lyricHandle);
      try {
        return await fn();
      } finally {
        await driver.switchTo().window(mainHandle);
      }
    };
    const shell = () =>
      inLyric(
        async () => (await inPage(driver, `return document.querySelector(".l-lyric-shell")?.className;`)).v ?? "",
      );
    const lyricPresses = await inLyric(() => pointerCounts(driver));
    const lyricHandled = () => inLyric(lyricPresses);
    // The lyric page at rest and painted.
    const lyricSettled = () => inLyric(() => settle(driver));
    await waitFor(
      "the lyric line shown",
      async () => {
        await publishState(driver, {
          musicItem: SONG,
          playerState: 1,
          currentLrc: LINES[1],
          fullLyric: LINES,
          progress: { currentTime: 21, duration: 200 },
        });
        const line = await inLyric(
          async () => (await inPage(driver, `return document.querySelector(".desktop-lyric__line")?.textContent;`)).v,
        );
        return line === LINES[1].lrc;
      },
      { timeoutMs: 15_000 },
    );
    // The window before any hover, to hold the one after them against.
    xdotool("mousemove", 640, 700);
    await waitFor("no hover", async () => !(await shell()).includes("is-hovered"));
    await lyricSettled();
    const beforeHovers = await steadyShotOfRegion("desktop-lyric-window-before-hovers", windowInfo(lyric.id));
    // Hovering: the toolbar shows over a dimmed shell.
    for (const y of [780, 820, 860, 900]) xdotool("mousemove", 640, y);
    await waitFor("the hover", async () => (await shell()).includes("is-hovered"));
    await lyricSettled();
    await steadyShotOfRegion("desktop-lyric-window", windowInfo(lyric.id));

    // A click at (300, 830): answers where the press landed, the lyric page
    // or the main window below it.
    const clickLands = async () => {
      const [lyricBefore, mainBefore] = [
        (await lyricHandled()).down,
        (await inPage(driver, `return window.__presses;`)).v,
      ];
      xdotool("mousemove", 300, 830, "click", 1);
      return waitFor("the press to land", async () => {
        if ((await lyricHandled()).down > lyricBefore) return "lyric";
        if ((await inPage(driver, `return window.__presses;`)).v > mainBefore) return "main";
        return null;
      });
    };
    // Unlocked, a press on the lyric stays there; locked, it reaches the main
    // window below.
    assert.equal(await clickLands(), "lyric");
    assert.equal((await inPage(driver, `return window.__presses;`)).v, 0, "the lyric window took the press");
    await settings(driver, { "lyric.lockLyric": true });
    await waitFor("the lyric page locked", async () => (await shell()).includes("is-locked"));
    await inLyric(() => hostRoundTrip(driver)); // the page's click-through request handled
    // The window lets presses through once the X server has the new input
    // shape; a press that came before it is tried again.
    await waitFor("the press to reach the main window", async () => (await clickLands()) === "main", {
      timeoutMs: 20_000,
    });
    assert.equal((await inPage(driver, `return window.__presses;`)).v, 1);
    shotOfRegion("desktop-lyric-window-locked", windowInfo(lyric.id));
    await settings(driver, { "lyric.lockLyric": false });
    await waitFor("the lyric page unlocked", async () => (await shell()).includes("is-unlocked"));
    await inLyric(() => hostRoundTrip(driver));
    xdotool("mousemove", 640, 700); // away: no hover
    await waitFor("no hover", async () => !(await shell()).includes("is-hovered"));
    await lyricSettled();
    // Each frame of the transparent page replaces the last: frames piled up
    // (the uncomposited drawing path) would leave the dimmed shell and the
    // toolbar of the hovers behind.
    let share = null;
    await waitFor("the window to look as before the hovers", () => {
      share = differingShare(beforeHovers, shotOfRegion("desktop-lyric-window-idle", windowInfo(lyric.id)));
      return share < 0.01;
    }).catch((error) => {
      throw new Error(`${error.message}; ${share} of the pixels differ`);
    });
    assert.equal((await placeWrites()).length, 0, "no place written so far");

    // A drag: one write about 600 ms after the last move, at the new place.
    const moved = await dragWindow(lyric.id, { x: 640, y: 900 }, { x: 540, y: 600 }, lyricHandled);
    const releasedAt = Date.now();
    await waitFor("the place to be written", async () => (await placeWrites()).length > 0, { timeoutMs: 10_000 });
    // No second write follows: the program writes a place once no move has
    // come for its quiet period (600 ms), so only a wait longer than that
    // shows none is coming. This wait is what is tested; on a slow machine
    // it can only miss a fault, never fail a sound program.
    await sleep(1500);
    const writes = await placeWrites();
    assert.equal(writes.length, 1, JSON.stringify(writes));
    await waitFor("the place stored", () => storedConfig(sandbox)["private.lyricWindowPosition"]?.x === moved.x);
    assert.deepEqual(storedConfig(sandbox)["private.lyricWindowPosition"], { x: moved.x, y: moved.y });
    assert.deepEqual(storedConfig(sandbox)["private.lyricWindowSize"], { height: 160, width: 800 });
    console.log(`    place written ${writes[0].at - releasedAt} ms after the release`);

    // Moved partly off the screen by the window manager: written again; the
    // program's own clamp that follows is not written.
    xdotool("windowmove", lyric.id, 1000, 100);
    await waitFor("the second write", async () => (await placeWrites()).length === 2, { timeoutMs: 10_000 });
    await inPage(
      driver,
      `await window.__QIRVO_IPC__.invoke("sync_lyric_window", { enabled: true, alwaysOnTop: true, locked: false }); return true;`,
    );
    await waitFor("the clamp into the screen", () => windowInfo(lyric.id).x === 480);
    await sleep(1500); // longer than the quiet period, as above
    assert.equal((await placeWrites()).length, 2, "a move made by the program is not saved");

    // Closing hides the window and turns the setting off.
    requestClose(lyric.id);
    await waitFor("the lyric window to be hidden", () => !windowInfo(lyric.id).mapped);
    await waitFor("the setting off", () => storedConfig(sandbox)["lyric.enableDesktopLyric"] === false);
    assert.ok(findClientWindow("lyric", programPid), "hidden, not destroyed");

    // Mini mode: the card replaces the main window and controls its player.
    await inPage(driver, `await window.__QIRVO_IPC__.invoke("toggle_minimode"); return true;`);
    const mini = await mapped("minimode", programPid);
    await waitFor("the main window to be hidden", () => !windowInfo(main.id).mapped);
    await publishState(driver, {
      musicItem: SONG,
      playerState: 1,
      repeatMode: "shuffle",
      isFavorite: true,
      progress: { currentTime: 80, duration: 200 },
    });
    const handles = await driver.getAllWindowHandles();
    let miniHandle = null;
    for (const h of handles) {
      await driver.switchTo().window(h);
      if ((await inPage(driver, `return document.body.dataset.window;`)).v === "minimode") miniHandle = h;
    }
    assert.ok(miniHandle, "the mini page");
    await driver.switchTo().window(miniHandle);
    // The newly shown window's page at rest and painted.
    await settle(driver);
    const card = windowInfo(mini.id);
    assert.deepEqual([card.width, card.height], [444, 144], "the window holds the card");
    shotOfRegion("mini-mode-card", card);
    const click = (selector) => inPage(driver, `document.querySelector(a[0]).click(); return true;`, selector);
    await click(".l-minimode__button--play");
    await click(".l-minimode__transport .l-minimode__button:last-child");
    await driver.switchTo().window(mainHandle);
    await waitFor(
      "the commands at the main window",
      async () => (await inPage(driver, `return window.__commands.join();`)).v === "play/pause,skip-next",
    );

    await inPage(driver, `await window.__QIRVO_IPC__.invoke("toggle_minimode"); return true;`);
    await waitFor("the main window back", () => windowInfo(main.id).mapped);
    await waitFor("the mini window hidden", () => !windowInfo(mini.id).mapped);
    assert.ok(!netWmState(main.id).includes("_NET_WM_STATE_SKIP_TASKBAR"));

    // The full-screen player opens over the main window and closes with Escape.
    await inPage(
      driver,
      `await window.__QIRVO_IPC__.emit("ovane-command", { v: 1, from: "main", command: "open-music-detail" }); return true;`,
    );
    await waitFor(
      "the full-screen player",
      async () => (await inPage(driver, `return !!document.querySelector(".fs-player.is-open");`)).v,
    );
    await settle(driver); // the slide-up
    saveShot("fullscreen-player", main.id);
    await inPage(
      driver,
      `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`,
    );
    await waitFor(
      "the full-screen player closed",
      async () => (await inPage(driver, `return !document.querySelector(".fs-player.is-open");`)).v,
    );
  },
  { timeoutMs: 150_000 },
);

test(
  "first use: the desktop lyric turned on from the settings opens at its default place, the mini window where the window manager puts it",
  async () => {
    await startDesktop();
    const sandbox = makeSandbox({ config: {} });
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mapped("main", programPid);
    await waitFor(
      "the main page's bridge",
      async () => (await inPage(driver, `return !!window["@infra/app-config"];`)).v,
    );
    const atStart = windowInfo(main.id);

    // The page sent "off" at start for a window never shown; turning it on
    // now must not open it at the origin over the main window.
    await settings(driver, { "lyric.enableDesktopLyric": true });
    const lyric = await mapped("lyric", programPid);
    await waitFor(
      "the default place",
      () => {
        const g = windowInfo(lyric.id);
        return g.x === 240 && g.y === 792 && g.width === 800 && g.height === 160;
      },
      { timeoutMs: 10_000 },
    ).catch((error) => {
      throw new Error(`${error.message}; got ${JSON.stringify(windowInfo(lyric.id))}`);
    });

    await inPage(driver, `await window.__QIRVO_IPC__.invoke("enter_minimode"); return true;`);
    const mini = await mapped("minimode", programPid);
    // Both pages at rest and painted.
    const mainHandle = await driver.getWindowHandle();
    for (const label of ["lyric", "minimode"]) {
      await handleOf(driver, label);
      await settle(driver);
    }
    await driver.switchTo().window(mainHandle);
    const card = windowInfo(mini.id);
    assert.ok(
      card.x > 0 && card.y > 0 && card.x + card.width <= 1280 && card.y + card.height <= 1024,
      JSON.stringify(card),
    );
    assert.ok(
      card.y + card.height <= 792 || card.y >= 792 + 160,
      `the card clear of the lyric strip: ${JSON.stringify(card)}`,
    );
    saveShot("first-use-windows");
    await inPage(driver, `await window.__QIRVO_IPC__.invoke("exit_minimode"); return true;`);
    await waitFor("the main window back", () => windowInfo(main.id).mapped);
    const back = windowInfo(main.id);
    assert.deepEqual([back.x, back.y], [atStart.x, atStart.y], "the main window comes back where it was");
  },
  { timeoutMs: 90_000 },
);

const PLACEMENTS = [
  // Two 640-pixel halves: the window fits one half, the primary (which one
  // that is, is the X server's choice), not the whole screen.
  {
    what: "two monitors",
    monitors: true,
    env: {},
    expect: [
      { x: 0, y: 792, width: 640, height: 160 },
      { x: 640, y: 792, width: 640, height: 160 },
    ],
  },
  { what: "scale 2", monitors: false, env: { GDK_SCALE: "2" }, expect: [{ x: 0, y: 560, width: 1280, height: 320 }] },
];

for (const c of PLACEMENTS) {
  test(`the first place of the desktop lyric window with ${c.what}`, async () => {
    await startDesktop({ compositor: false });
    if (c.monitors) splitScreen(1280, 1024);
    const sandbox = makeSandbox({ config: LYRIC_ON });
    const program = startProgram(sandbox, { env: { ...sandbox.env, ...c.env } });
    const lyric = await mapped("lyric", program.child.pid);
    await waitFor(
      `the place ${JSON.stringify(c.expect)}`,
      () => {
        const g = windowInfo(lyric.id);
        return c.expect.some((e) => g.x === e.x && g.y === e.y && g.width === e.width && g.height === e.height);
      },
      { timeoutMs: 10_000 },
    ).catch((error) => {
      throw new Error(`${error.message}; got ${JSON.stringify(windowInfo(lyric.id))}`);
    });
  });
}

test(
  "a line wider than the lyric window fades at its edge in every look",
  async () => {
    await startDesktop();
    const sandbox = makeSandbox({ config: LYRIC_ON });
    const { driver, programPid } = await startDriven(sandbox);
    await mapped("main", programPid);
    const lyric = await mapped("lyric", programPid);
    await waitFor("the main page", async () => (await inPage(driver, `return !!window["@infra/themepack"];`)).v, {
      timeoutMs: 30_000,
    });
    const mainHandle = await driver.getWindowHandle();
    let lyricHandle = null;
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      if ((await inPage(driver, `return document.body.dataset.window;`)).v === "lyric") lyricHandle = h;
    }
    await driver.switchTo().window(mainHandle);
    const long = {
      time: 20,
      lrc: "这是一句很长很长的歌词，长到桌面歌词的窗口放不下，只能一边唱一边向左滚动着显示",
      index: 1,
    };
    const lines = [LINES[0], long, LINES[2]];
    for (const look of ["light", "pure-black", "default"]) {
      await inPage(
        driver,
        `const service = window["@infra/themepack"];
         const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
         await service.selectTheme(pack); return true;`,
        look,
      );
      const faded = await waitFor(`the long line fading in ${look}`, async () => {
        await publishState(driver, {
          musicItem: SONG,
          playerState: 1,
          currentLrc: long,
          fullLyric: lines,
          progress: { currentTime: 21, duration: 200 },
        });
        await driver.switchTo().window(lyricHandle);
        const r = await inPage(
          driver,
          `const box = document.querySelector(".desktop-lyric");
           return box?.classList.contains("is-scrollable") && getComputedStyle(box).webkitMaskImage !== "none";`,
        );
        await driver.switchTo().window(mainHandle);
        return r.v;
      });
      assert.ok(faded);
      await driver.switchTo().window(lyricHandle);
      await inPage(
        driver,
        `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`,
      );
      await driver.switchTo().window(mainHandle);
      shotOfRegion(`desktop-lyric-long-${look}`, windowInfo(lyric.id));
    }
  },
  { timeoutMs: 120_000 },
);

test(
  "mini mode after a restart with a theme pack and the desktop lyric on: the main window stays until the card is painted",
  async () => {
    await startDesktop();
    const sandbox = makeSandbox({ config: LYRIC_ON });
    let run = await startedWithShell(sandbox);
    const page = (body, ...a) =>
      inPage(run.driver, body, ...a).then((r) => (r.ok ? r.v : Promise.reject(new Error(r.e))));
    const res = await page(`return globalContext.appPath.res`);
    const pack = await page(
      `return await window["@infra/themepack"].installThemePackFromDirectory(a[0]);`,
      `${res}/theme-store/curated/lunetta-silk`,
    );
    await page(`await window["@infra/themepack"].selectTheme(a[0]); return true;`, pack);
    await inPage(run.driver, `setTimeout(() => window.__QIRVO_IPC__.invoke("exit_app"), 200); return true;`);
    await run.program.exited;

    run = await startedWithShell(sandbox);
    await mapped("lyric", run.programPid);
    // The main page notes the mini page's words and its own hiding, in order.
    await page(`window.__order = [];
      await window.__QIRVO_IPC__.listen("minimode-ready", () => window.__order.push("mini ready"));
      await window.__QIRVO_IPC__.listen("minimode-painted", () => window.__order.push("mini painted"));
      document.addEventListener("visibilitychange", () => window.__order.push("main " + document.visibilityState));
      return true;`);
    await page(`document.querySelector('button[aria-label="迷你模式"]').click(); return true;`);
    const mini = await mapped("minimode", run.programPid);
    await waitFor("the main window hidden", () => !windowInfo(run.main.id).mapped);
    await waitFor("the main page hidden", async () => (await page(`return window.__order`)).includes("main hidden"));
    assert.deepEqual(await page(`return window.__order`), ["mini ready", "mini painted", "main hidden"]);

    // The card in the pack's look and in the three built-in ones.
    const main = await handleOf(run.driver, "main");
    const miniHandle = await handleOf(run.driver, "minimode");
    for (const look of ["pack", "default", "light", "pure-black"]) {
      await run.driver.switchTo().window(main);
      if (look !== "pack")
        await page(
          `const service = window["@infra/themepack"];
          const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
          await service.selectTheme(pack); return true;`,
          look,
        );
      const css = await page(`return document.getElementById("themepack-style")?.textContent ?? ""`);
      await run.driver.switchTo().window(miniHandle);
      await waitFor(`the ${look} look in the mini page`, async () =>
        page(
          `return !!document.querySelector(".l-minimode") && (document.getElementById("themepack-style")?.textContent ?? "") === a[0]
            && document.getAnimations().every((x) => x.playState !== "running")`,
          css,
        ),
      );
      await page(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`);
      shotOfRegion(`mini-mode-after-restart-${look}`, windowInfo(mini.id));
    }
  },
  { timeoutMs: 120_000 },
);
