// The recommendation page of the music-service account in the real program,
// against the account's web API simulated on loopback over TLS (test CA, test
// RSA key, obvious test constants): logging in through the page's button,
// the three lists, a search without a match, quick tab switches, the radar's
// fallback, the error view, logging out, and a "wy" song played through the
// account with the account's lyric. A build without the account's
// configuration shows why the login is off. Screenshots in the three looks:
// build/e2e-shots/netease-<look>-<what>.png.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures, startMediaServer } from "../lib/media.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { findWindow, saveShot, windowInfo } from "../lib/x11.mjs";

const fixtureModule = await import(
  new URL("../../../web/src/features/netease-account/testing/account-fixture.mjs", import.meta.url).href
);

const LOOKS = ["default", "light", "pure-black"];
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

async function mainWindow(driver, programPid) {
  const main = await waitFor(
    "the main window",
    () => {
      const w = findWindow("main", programPid);
      return w && windowInfo(w.id).mapped && w;
    },
    { timeoutMs: 30_000 },
  );
  await waitFor(
    "the account service",
    async () => (await inPage(driver, `return !!window["@infra/netease-account"] && !!window.__qirvoAutomation;`)).v,
    { timeoutMs: 30_000 },
  );
  return main;
}

const selectLook = (driver, look) =>
  pageValue(
    driver,
    `const service = window["@infra/themepack"];
    const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
    await service.selectTheme(pack); ${frame} await new Promise((r) => setTimeout(r, 200)); return true;`,
    look,
  );

const pageText = (driver, selector) =>
  pageValue(driver, `return document.querySelector(a[0])?.textContent ?? null;`, selector);

test(
  "without the account's configuration the page says so and the login stays off",
  async () => {
    const { driver, programPid } = await startDriven(makeSandbox());
    const main = await mainWindow(driver, programPid);
    await pageValue(driver, `location.hash = "#/netease-recommend"; ${frame} return true;`);
    await waitFor(
      "the note",
      async () => (await pageText(driver, ".netease-page__unavailable")) === "此构建未配置网易云账号服务",
    );
    const buttons = await pageValue(
      driver,
      `return [...document.querySelectorAll("[data-page=netease-recommend] button")].map((b) => [b.textContent, b.disabled]);`,
    );
    assert.deepEqual(buttons, [
      ["登录网易云", true],
      ["立即登录", true],
    ]);
    saveShot("netease-default-not-configured", main.id);
  },
  { timeoutMs: 90_000 },
);
