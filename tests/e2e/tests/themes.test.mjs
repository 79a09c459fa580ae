// Theme packs in the real program: installs from a folder, an archive and
// the shipped store packs, the look in all three windows and after restarts,
// the theme page in the three looks, uninstalling beside a canary, and
// hostile packs that try to fetch, to claim another place or to overrun the
// cache.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { handleOf, inPage, makeSandbox, pageValue, settle } from "../lib/program.mjs";
import { saveShot } from "../lib/x11.mjs";
import { startRequestWatcher, startedWithShell, zipOf } from "../lib/theme-packs.mjs";

const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;
const CURATED = ["dravik-soft-light", "dravik-aurora-dark", "lunetta-silk", "linear-pulse", "hype-wave"];
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

const styleText = (driver) =>
  pageValue(driver, `return document.getElementById("themepack-style")?.textContent ?? null`);
const bodyColour = (driver) => pageValue(driver, `return getComputedStyle(document.body).backgroundColor`);

test(
  "theme packs: installs, the look in every window and after restarts, the theme page, uninstall, hostile packs",
  async () => {
    const sandbox = makeSandbox();
    const watcher = await startRequestWatcher();
    const evil = `http://127.0.0.1:${watcher.port}`;

    // A hostile folder pack: claims another place, fetches on typed values, imports, fonts, climbs out.
    const hostile = join(sandbox.dirs.root, "hostile");
    mkdirSync(join(hostile, "img"), { recursive: true });
    writeFileSync(
      join(hostile, "config.json"),
      JSON.stringify({ name: "Hostile", path: "/etc", builtin: true, hash: "x" }),
    );
    writeFileSync(
      join(hostile, "index.css"),
      `@import url("${evil}/import.css");
    :root { --color-bg-base: rgb(1, 2, 3); --bg-image: none; }
    input[value^="a"] { background: u\\72l(${evil}/typed-a); }
    @font-face { font-family: "leak"; src: url(${evil}/font.woff2); }
    body { font-family: "leak", sans-serif; }
    .l-sidebar { background-image: url(@/../../canary.png), url(${evil}/sidebar); }
    .l-topbar { background-image: url(@/img/dot.png); }`,
    );
    writeFileSync(join(hostile, "img", "dot.png"), PNG);
    writeFileSync(join(sandbox.dirs.root, "canary.png"), PNG);

    const archive = join(sandbox.dirs.root, "ocean.mftheme");
    writeFileSync(
      archive,
      zipOf({
        "config.json": JSON.stringify({ name: "Ocean", author: "测试", version: "1.0.0", description: "海" }),
        "index.css":
          ":root { --color-bg-base: rgb(10, 40, 70); --color-fill-brand: rgb(80, 200, 255); } .l-topbar { background-image: url(@/img/dot.png); }",
        "img/dot.png": PNG,
      }),
    );
    const big = join(sandbox.dirs.root, "big");
    mkdirSync(big);
    writeFileSync(join(big, "config.json"), JSON.stringify({ name: "Big" }));
    writeFileSync(join(big, "index.css"), `:root { --x: "${"x".repeat(1_600_000)}"; }`);

    let run = await startedWithShell(sandbox, sandbox.env, { hiddenPages: true });
    let { driver } = run;
    const page = (body, ...a) => pageValue(driver, body, ...a);
    const [userData, res] = await page(`return [globalContext.appPath.userData, globalContext.appPath.res]`);
    const folder = `${userData}/qirvo-player-themepacks`;

    // The hostile pack installs without its claims and fetches nothing, even on typed values.
    const pack = await page(`return await window["@infra/themepack"].installThemePackFromDirectory(a[0]);`, hostile);
    assert.match(pack.path, new RegExp(`^${folder}/[A-Za-z0-9_-]{12}$`));
    assert.equal(pack.builtin, undefined);
    await page(`await window["@infra/themepack"].selectTheme(a[0]); ${frame} return true;`, pack);
    assert.equal(await bodyColour(driver), "rgb(1, 2, 3)");
    const css = await styleText(driver);
    assert.ok(!css.includes("127.0.0.1") && !css.includes("@import") && !css.includes("canary"), css.slice(0, 400));
    assert.match(css, /data:image\/png;base64/);
    await page(`const input = document.querySelector(".search-box__input"); input.focus();
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; set.call(input, "abc");
    input.setAttribute("value", "abc"); input.dispatchEvent(new Event("input", { bubbles: true })); ${frame} await new Promise((r) => setTimeout(r, 500)); input.blur(); return true;`);
    assert.deepEqual(watcher.requests, []);

    // The style element stays the head's last style sheet when a page's chunk adds one later.
    await page(
      `const late = document.createElement("style"); late.textContent = ":root{--late:1}"; document.head.appendChild(late); ${frame} return true;`,
    );
    assert.equal(
      await page(`return [...document.head.querySelectorAll("style, link[rel~=stylesheet]")].at(-1).id`),
      "themepack-style",
    );

    // The lyric and mini windows follow the pack, and its reset.
    const mainHandle = await handleOf(driver, "main");
    for (const label of ["lyric", "minimode"]) {
      await handleOf(driver, label);
      await waitFor(`the pack in ${label}`, async () => ((await styleText(driver)) ?? "").includes("rgb(1, 2, 3)"));
    }
    await driver.switchTo().window(mainHandle);
    await page(`await window["@infra/themepack"].selectTheme(null); return true;`);
    for (const label of ["lyric", "minimode"]) {
      await handleOf(driver, label);
      await waitFor(`the default look in ${label}`, async () => (await styleText(driver)) === null);
    }
    await driver.switchTo().window(mainHandle);

    // Refused: a pack over the cache's limit (no folder left behind), forged paths.
    const before = await page(
      `return (await window.__QIRVO_IPC__.invoke("fs_read_dir", { path: a[0] })).length`,
      folder,
    );
    const tooBig = await inPage(
      driver,
      `return await window["@infra/themepack"].installThemePackFromDirectory(a[0]);`,
      big,
    );
    assert.equal(tooBig.ok, false);
    assert.match(tooBig.e, /too large/);
    assert.equal(
      await page(`return (await window.__QIRVO_IPC__.invoke("fs_read_dir", { path: a[0] })).length`, folder),
      before,
    );
    for (const path of [`${folder}/x/../..`, `${folder}`, "/tmp/AbCdEfGhIjKl"]) {
      const select = await inPage(
        driver,
        `return await window["@infra/themepack"].selectTheme({ ...a[0], path: a[1] });`,
        pack,
        path,
      );
      assert.deepEqual([select.ok, select.e], [false, "Invalid theme pack path"]);
      const remove = await inPage(
        driver,
        `return await window["@infra/themepack"].uninstallThemePack({ name: "x", hash: "x", path: a[0] });`,
        path,
      );
      assert.deepEqual([remove.ok, remove.e], [false, "Invalid theme pack path"]);
    }
    const builtin = await inPage(
      driver,
      `return await window["@infra/themepack"].uninstallThemePack({ name: "浅色", hash: "x", path: "builtin-theme://light" });`,
    );
    assert.equal(builtin.e, "Cannot uninstall builtin theme");

    // Uninstalling removes the pack's folder and nothing beside it.
    const canary = join(folder, "canary");
    mkdirSync(canary);
    writeFileSync(join(canary, "keep.txt"), "keep");
    await page(`await window["@infra/themepack"].uninstallThemePack(a[0]); return true;`, pack);
    assert.equal(existsSync(pack.path), false);
    assert.equal(existsSync(join(canary, "keep.txt")), true);

    // An archive installs and applies; each store pack installs from the shipped files.
    const ocean = await page(`return await window["@infra/themepack"].installThemePack(a[0]);`, archive);
    assert.equal(ocean.name, "Ocean");
    for (const id of CURATED) {
      const curated = await page(
        `return await window["@infra/themepack"].installThemePackFromDirectory(a[0]);`,
        `${res}/theme-store/curated/${id}`,
      );
      assert.equal(curated.author, "Qirvo 团队");
      assert.match(curated.thumb, /^data:image\/svg\+xml/);
      await page(
        `await window["@infra/themepack"].selectTheme(a[0]); location.hash = "#/local-sheet/favorite"; ${frame} return true;`,
        curated,
      );
      await settle(driver);
      saveShot(`theme-curated-${id}`, run.main.id);
    }

    // The theme page in the three looks: both tabs and the dialog.
    for (const [look, key] of [
      ["default", null],
      ["light", "light"],
      ["pure-black", "pure-black"],
    ]) {
      await page(
        `const list = await window["@infra/themepack"].loadAllThemePacks();
      await window["@infra/themepack"].selectTheme(a[0] === null ? null : list.find((p) => p.path === "builtin-theme://" + a[0])); return true;`,
        key,
      );
      await page(`location.hash = "#/theme"; ${frame} return true;`);
      await waitFor(
        "the theme cards",
        async () =>
          (await inPage(driver, `return document.querySelectorAll('[data-tab="local"] .theme-card').length`)).v >= 9,
      );
      await settle(driver);
      saveShot(`theme-page-${look}-local`, run.main.id);
      await page(
        `[...document.querySelectorAll("[data-tab-key]")].find((e) => e.dataset.tabKey === "remote").click(); ${frame} return true;`,
      );
      await waitFor(
        "the store's cards",
        async () => (await page(`return document.querySelectorAll('[data-tab="remote"] .theme-card').length`)) === 5,
      );
      await settle(driver);
      saveShot(`theme-page-${look}-store`, run.main.id);
      await page(`document.querySelector('[data-tab="remote"] .theme-card').click(); ${frame} return true;`);
      await waitFor("the pack's dialog", () => page(`return !!document.querySelector(".modal")`));
      assert.match(await page(`return document.querySelector(".modal").textContent`), /柔雾白昼/);
      await settle(driver);
      saveShot(`theme-page-${look}-detail`, run.main.id);
      await page(
        `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); ${frame} return true;`,
      );
      await waitFor("the dialog closed", () => page(`return !document.querySelector(".modal")`));
      await page(
        `[...document.querySelectorAll("[data-tab-key]")].find((e) => e.dataset.tabKey === "local").click(); ${frame} return true;`,
      );
    }

    // After a restart the first frame has the pack's look; an edited config rebuilds it; a vanished pack gives the default.
    await page(`await window["@infra/themepack"].selectTheme(a[0]); return true;`, ocean);
    await run.stop();
    run = await startedWithShell(sandbox);
    driver = run.driver;
    assert.equal(await bodyColour(driver), "rgb(10, 40, 70)");
    saveShot("theme-restart-ocean", run.main.id);
    writeFileSync(join(ocean.path, "config.json"), JSON.stringify({ name: "Ocean", version: "1.0.1" }));
    writeFileSync(join(ocean.path, "index.css"), ":root { --color-bg-base: rgb(20, 60, 90); }");
    await run.stop();
    run = await startedWithShell(sandbox);
    driver = run.driver;
    await waitFor(
      "the rebuilt look",
      async () =>
        (await inPage(driver, `return getComputedStyle(document.body).backgroundColor`)).v === "rgb(20, 60, 90)",
    );
    await run.stop();
    rmSync(ocean.path, { recursive: true, force: true });
    run = await startedWithShell(sandbox);
    driver = run.driver;
    await waitFor(
      "the default look",
      async () =>
        (await inPage(driver, `return getComputedStyle(document.body).backgroundColor`)).v === "rgb(18, 18, 18)",
    );
    assert.equal(await pageValue(driver, `return localStorage.getItem("themepack-cache")`), null);
    assert.deepEqual(watcher.requests, []);
  },
  { timeoutMs: 240_000 },
);
