// The main window as a user meets it: start page, every sidebar route in the
// three built-in looks (screenshots under build/e2e-shots), back and forward,
// the search history, a context menu with its confirm dialog, the queue
// drawer, and the window buttons.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, settle, startDriven } from "../lib/program.mjs";
import { mappedWindow, netWmState, saveShot } from "../lib/x11.mjs";

const LOOKS = [["default"], ["light"], ["pure-black"]];
const ROUTES = [
  "toplist",
  "recommend-sheets",
  "netease-recommend",
  "radio",
  "local-music",
  "download",
  "recently-played",
  "plugin-manager",
  "theme",
  "setting",
];

const page = pageValue;
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;
// A press whose window may stop painting (minimise, close): no frame wait.
const press = (driver, selector) => page(driver, `document.querySelector(a[0]).click(); return true;`, selector);
const clickText = (driver, selector, text) =>
  page(
    driver,
    `const el = [...document.querySelectorAll(a[0])].find((e) => e.textContent.trim() === a[1]); if (!el) throw new Error("no " + a[1]); el.click(); ${frame} return true;`,
    selector,
    text,
  );
const click = (driver, selector) =>
  page(
    driver,
    `const el = document.querySelector(a[0]); if (!el) throw new Error("no " + a[0]); el.click(); ${frame} return true;`,
    selector,
  );
/** Waits for the router to show `hash` (a click's navigation may land a moment later). */
const hashBecomes = (driver, hash) =>
  waitFor(`the route ${hash}`, async () => (await page(driver, `return location.hash`)) === hash);

// Maximising and iconifying are the window manager's work: one runs for this
// case, started once the program's windows are found.
function startWindowManager() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  onCleanup(() => {
    if (wm.exitCode === null) wm.kill("SIGTERM");
  });
}

test(
  "main window: start page, routes in three looks, history, menus, drawer and window buttons",
  async () => {
    const sandbox = makeSandbox({ config: { "normal.closeBehavior": "minimize" } });
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mappedWindow("main", programPid);
    // Found first: the manager then frames the window, which leaves the root's children.
    startWindowManager();
    await waitFor(
      "the shell",
      async () => (await inPage(driver, `return !!document.querySelector(".l-app-shell .l-sidebar")`)).v,
    );

    // The default start page is the favourites sheet.
    await waitFor(
      "the start page",
      async () => (await inPage(driver, `return location.hash`)).v === "#/local-sheet/favorite",
    );
    assert.equal(await page(driver, `return document.body.dataset.window`), "main");
    await waitFor(
      "the favourites page",
      async () =>
        (await inPage(driver, `return document.querySelector(".sheet-header__title")?.textContent`)).v === "我喜欢",
    );
    const brand = await page(driver, `return document.querySelector(".l-sidebar__brand-name").textContent`);
    assert.equal(brand, "Qirvo");
    const background = await page(driver, `return getComputedStyle(document.body).backgroundColor`);
    assert.equal(background, "rgb(18, 18, 18)");

    // A created sheet appears in the sidebar; its menu offers deletion through the confirm dialog.
    await page(driver, `await window["@infra/music-sheet"].createSheet({ title: "通勤 & 夜跑 <b>" }); return true;`);
    const entry = await waitFor("the new sheet in the sidebar", async () => {
      const r = await inPage(
        driver,
        `return [...document.querySelectorAll(".l-sidebar__item-label")].map((e) => e.textContent)`,
      );
      return r.v && r.v.includes("通勤 & 夜跑 <b>") && r.v;
    });
    assert.ok(entry.includes("我喜欢"));

    for (const [look] of LOOKS) {
      await page(
        driver,
        `const service = window["@infra/themepack"];
      const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
      await service.selectTheme(pack); return true;`,
        look,
      );
      for (const route of ROUTES) {
        const selector =
          route === "radio" || ["plugin-manager", "theme", "setting"].includes(route)
            ? route === "radio"
              ? [".l-sidebar__item", "电台"]
              : `.l-sidebar__footer button[title="${{ "plugin-manager": "插件管理", theme: "主题广场", setting: "设置" }[route]}"]`
            : null;
        if (Array.isArray(selector)) await clickText(driver, ...selector);
        else if (selector) await click(driver, selector);
        else await page(driver, `location.hash = "#/" + a[0]; ${frame} return true;`, route);
        await hashBecomes(driver, `#/${route}`);
        if (route === "theme" && look !== "default") {
          // The look was chosen through the window's service object, which the
          // page's theme client does not hear: choose it again on its card, as
          // a person would, so the page marks the look in use.
          const name = { light: "浅色", "pure-black": "纯黑" }[look];
          const card = `const card = [...document.querySelectorAll(".theme-card")].find((c) => c.querySelector(".theme-card__name")?.textContent === a[0]);`;
          await waitFor(`the ${name} card's 使用主题`, async () =>
            page(
              driver,
              `${card} const b = card?.querySelector(".theme-card__footer button"); b?.click(); return !!b;`,
              name,
            ),
          );
          await waitFor(`the ${name} card in use`, async () =>
            page(driver, `${card} return !!card?.classList.contains("is-active");`, name),
          );
        }
        await settle(driver);
        saveShot(`main-${look}-${route}`, main.id);
        if (route === "radio") {
          // The immersive radio form hides sidebar, top bar and player bar.
          assert.deepEqual(
            await page(
              driver,
              `return [".l-sidebar", ".l-topbar", ".l-player-bar"].map((s) => !!document.querySelector(s))`,
            ),
            [false, false, false],
          );
          await page(driver, `history.back(); return true;`);
          await waitFor("the radio page left", async () => (await page(driver, `return location.hash`)) !== "#/radio");
        }
      }
      await page(driver, `location.hash = "#/local-sheet/favorite"; ${frame} return true;`);
      await page(
        driver,
        `document.querySelector(".l-player-bar button[data-click-outside-ignore]").click(); return true;`,
      );
      await waitFor("the queue drawer", () => page(driver, `return !!document.querySelector(".queue-drawer")`));
      assert.match(await page(driver, `return document.querySelector(".queue-drawer").textContent`), /队列为空/);
      await settle(driver);
      saveShot(`main-${look}-queue-drawer`, main.id);
      await page(driver, `document.querySelector(".queue-drawer__close").click(); return true;`);
      await waitFor("the queue drawer closed", () => page(driver, `return !document.querySelector(".queue-drawer")`));
    }
    if (LOOKS.at(-1)[0] === "pure-black") {
      assert.equal(
        await page(
          driver,
          `return getComputedStyle(document.querySelector(".l-sidebar__item.is-active, .l-sidebar__item")).color !== ""`,
        ),
        true,
      );
    }

    // Back and forward follow the router's history.
    await clickText(driver, ".l-sidebar__item", "排行榜");
    await hashBecomes(driver, "#/toplist");
    await clickText(driver, ".l-sidebar__item", "本地音乐");
    await hashBecomes(driver, "#/local-music");
    await click(driver, `.l-topbar button[title="后退"]`);
    await hashBecomes(driver, "#/toplist");
    await click(driver, `.l-topbar button[title="前进"]`);
    await hashBecomes(driver, "#/local-music");
    assert.equal(await page(driver, `return document.querySelector('.l-topbar button[title="前进"]').disabled`), true);

    // Searching trims, navigates and fills the history panel.
    await page(
      driver,
      `const input = document.querySelector(".search-box__input"); input.focus();
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; set.call(input, "  周杰伦  ");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); ${frame} return true;`,
    );
    assert.equal(await page(driver, `return decodeURIComponent(location.hash)`), "#/search/周杰伦");
    await page(driver, `document.querySelector(".search-box__input").focus(); ${frame} return true;`);
    assert.deepEqual(
      await page(driver, `return [...document.querySelectorAll(".search-history .chip")].map((c) => c.textContent)`),
      ["周杰伦"],
    );
    await settle(driver);
    saveShot("main-search-history", main.id);
    await page(driver, `document.querySelector(".search-box__input").blur(); return true;`);
    await waitFor("the history panel closed", () => page(driver, `return !document.querySelector(".search-history")`));

    // Context menu → confirm dialog → the sheet goes.
    await page(
      driver,
      `const item = [...document.querySelectorAll(".l-sidebar__item")].find((e) => e.textContent.includes("通勤"));
    const box = item.getBoundingClientRect();
    item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
    ${frame} return true;`,
    );
    assert.deepEqual(
      await page(driver, `return [...document.querySelectorAll(".context-menu__label")].map((e) => e.textContent)`),
      ["重命名歌单", "删除歌单"],
    );
    await page(driver, `[...document.querySelectorAll(".context-menu__item")].at(-1).click(); return true;`);
    await waitFor("the confirm dialog", () => page(driver, `return !!document.querySelector(".modal")`));
    await settle(driver);
    assert.match(
      await page(driver, `return document.querySelector(".modal").textContent`),
      /删除歌单: 通勤 & 夜跑 <b>\?/,
    );
    saveShot("main-confirm-modal", main.id);
    await page(driver, `[...document.querySelectorAll(".modal__footer button")].at(-1).click(); return true;`);
    await waitFor("the sheet to leave the sidebar", async () => {
      const r = await inPage(
        driver,
        `return !document.querySelector(".modal") && ![...document.querySelectorAll(".l-sidebar__item-label")].some((e) => e.textContent.includes("通勤"))`,
      );
      return r.v;
    });

    // Window buttons: maximise toggles, close (policy "minimize") leaves the taskbar, minimise iconifies.
    await click(driver, `.l-topbar button[title="最大化"]`);
    await waitFor("maximised", () => netWmState(main.id).includes("_NET_WM_STATE_MAXIMIZED_VERT"));
    saveShot("main-maximised", main.id);
    await click(driver, `.l-topbar button[title="最大化"]`);
    await waitFor("restored", () => !netWmState(main.id).includes("_NET_WM_STATE_MAXIMIZED_VERT"));
    await press(driver, `.l-topbar button[title="最小化"]`);
    await waitFor("iconified", () => netWmState(main.id).includes("_NET_WM_STATE_HIDDEN"));
    assert.ok(!netWmState(main.id).includes("_NET_WM_STATE_SKIP_TASKBAR"), "minimise keeps the taskbar button");
    await page(driver, `window["@infra/system-util"].window.showMainWindow(); return true;`);
    await waitFor("shown again", () => !netWmState(main.id).includes("_NET_WM_STATE_HIDDEN"));
    await press(driver, `.l-topbar button[title="关闭"]`);
    await waitFor("closed to the tray, off the taskbar", () =>
      netWmState(main.id).includes("_NET_WM_STATE_SKIP_TASKBAR"),
    );
  },
  { timeoutMs: 240_000 },
);
