// The catalogue pages against the music services simulated on loopback, for
// the end-to-end tests and the benchmarks: the services' answers served by
// the kit's fixture under their real names (TLS from a test CA), a loopback
// media server with one file per source key, and the program started with a
// script that declares all six keys.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { makeAudioFixtures, startMediaServer } from "./media.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "./program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "./services.mjs";

export const catalogue = await import(
  new URL("../../../web/src/features/plugins/worker/catalogue/testing/services-fixture.mjs", import.meta.url).href
);

export const KEYS = ["tx", "kg", "kw", "wy", "mg", "qs"];

/** A script declaring every key with helpers; its handler answers the loopback file named after the key. */
const script = (audioOrigin) => `/**
 * @name 目录测试
 * @version 1.0.0
 * @author qirvo-tests
 */
const sources = {};
for (const k of ${JSON.stringify(KEYS)}) sources[k] = { name: "目录-" + k, type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k"] };
globalThis.lx.on(globalThis.lx.EVENT_NAMES.request, ({ source }) => Promise.resolve("${audioOrigin}/" + source + ".mp3"));
globalThis.lx.send(globalThis.lx.EVENT_NAMES.inited, { sources });
`;

/**
 * Starts the services and the program with the script installed. `configured`
 * writes the test values into `plugin.helperConfig`; `options` go to
 * `catalogueServices` (hold, hostile, total, delayMs).
 */
export async function startCatalogue({ configured = true, ...options } = {}) {
  const audioDir = makeAudioFixtures(20);
  for (const name of [...KEYS, "mg-location"]) copyFileSync(join(audioDir, "tone.mp3"), join(audioDir, name + ".mp3"));
  const media = await startMediaServer(audioDir);
  const services = catalogue.catalogueServices({ audioUrl: media.origin + "/mg-location.mp3", ...options });
  const names = Object.keys(services.hosts);
  const tls = makeTestCa(names);
  const fixture = await startServiceFixture({ hosts: services.hosts, tls });
  const sandbox = makeSandbox({ config: configured ? { "plugin.helperConfig": catalogue.TEST_HELPER_CONFIG } : {} });
  const env = servicesEnv(sandbox, {
    hosts: Object.fromEntries(names.map((n) => [n, fixture.port])),
    loopback: [media.origin.replace("http://", "")],
    ca: tls.caFile,
  });
  const started = await startDriven(sandbox, { env });
  const { driver } = started;
  await waitFor(
    "the plugin manager",
    async () => (await inPage(driver, `return !!window["@infra/plugin-manager"] && !!window.__qirvoAutomation;`)).v,
    { timeoutMs: 30_000 },
  );
  const installed = await inPage(
    driver,
    `return await window["@infra/plugin-manager"].installPluginFromCode(a[0]);`,
    script(media.origin),
  );
  assert.deepEqual(installed.v, { success: true }, JSON.stringify(installed));
  await waitFor(
    "the sources in the page's client",
    async () =>
      (await pageValue(driver, `return window.__qirvoAutomation.pluginClient.getSearchablePlugins("music").length;`)) >=
      (configured ? 6 : 5),
  );
  return { ...started, sandbox, fixture, media, services };
}

export const go = (driver, path) => inPage(driver, `window.location.hash = "#" + a[0]; return true;`, path);
export const count = (driver, selector) =>
  pageValue(driver, `return document.querySelectorAll(a[0]).length;`, selector);
export const texts = (driver, selector) =>
  pageValue(driver, `return [...document.querySelectorAll(a[0])].map((e) => e.textContent);`, selector);

/** Clicks the element reading `text` once the page shows it (a page may still be loading its route). */
export async function clickText(driver, selector, text) {
  await waitFor(
    `a ${selector} reading ${text}`,
    async () => {
      const done = await inPage(
        driver,
        `const el = [...document.querySelectorAll(a[0])].find((e) => e.textContent.trim() === a[1]); if (!el) return false; el.click(); return true;`,
        selector,
        text,
      );
      return done.v === true;
    },
    { timeoutMs: 30_000 },
  ); // a page whose lists come from several services at once
}

export const chip = (driver, key) => clickText(driver, ".search-page__chips .chip", "目录-" + key);
export const tab = (driver, label) => clickText(driver, ".tab-bar__tab", label);

/** Types the keyword into the top bar's box, presses Enter and leaves the box (its history panel closes). */
export async function searchFromTopBar(driver, keyword) {
  await inPage(
    driver,
    `const input = document.querySelector(".l-topbar__search input");
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, a[0]);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    input.blur();
    return true;`,
    keyword,
  );
  await waitFor(`the search page of ${keyword}`, async () =>
    (await pageValue(driver, `return document.querySelector(".search-page__title")?.textContent ?? "";`)).includes(
      keyword,
    ),
  );
}

export async function rowsReading(driver, text) {
  await waitFor(
    `rows reading ${text}`,
    async () => ((await texts(driver, ".song-table__row")) ?? []).some((t) => t.includes(text)),
    { timeoutMs: 20_000 },
  );
}
