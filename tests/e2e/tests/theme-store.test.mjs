// The theme store's online catalogue in the real program, from three https
// mirrors on loopback (the build's mirror bases replaced through the
// simulated services): one closed, one that stalls and must be cancelled,
// one good. All failing leaves the shipped packs; a duplicate hash is
// listed once; installing from the catalogue and updating the pack in use
// keeps the updated pack in use.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { existsSync } from "node:fs";
import { test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { saveShot } from "../lib/x11.mjs";
import { startedWithShell, zipOf } from "../lib/theme-packs.mjs";

const CLOSED = "cdn.themes.example";
const SLOW = "proxy.themes.example";
const GOOD = "raw.themes.example";
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

const oceanPack = (version, colour) =>
  zipOf({
    "config.json": JSON.stringify({ name: "Ocean", author: "测试作者", version, description: "海" }),
    "index.css": `:root { --color-bg-base: ${colour}; }`,
  });
const PREVIEW = `<svg xmlns="http://www.w3.org/2000/svg" width="440" height="240"><rect width="440" height="240" fill="#1f6f8b"/><circle cx="330" cy="70" r="40" fill="#9ad0ec"/></svg>`;

const catalogue = (oceanVersion) => ({
  themes: [
    {
      hash: `ocean-${oceanVersion}`,
      name: "Ocean",
      themeUrl: `packs/ocean-${oceanVersion}.zip`,
      preview: "previews/ocean.svg",
      author: "测试作者",
      version: oceanVersion,
      description: "海",
      tags: ["海洋", "深色"],
      isNew: true,
    },
    // The same hash again: listed once.
    { hash: `ocean-${oceanVersion}`, name: "Ocean again", themeUrl: "packs/other.zip", version: "9.9.9", tags: [] },
    {
      hash: "forest-1",
      name: "Forest",
      themeUrl: "packs/forest.zip",
      preview: "#2f5d3a",
      version: "1.0.0",
      tags: ["森林"],
    },
    // Without a hash: skipped.
    { name: "No hash", themeUrl: "packs/none.zip" },
  ],
});

test(
  "theme store: three mirrors (closed, stalled and cancelled, good), duplicates, install and update of the pack in use",
  async () => {
    // A port that was just closed: the first mirror refuses every connection.
    const closedPort = await new Promise((resolve) => {
      const s = createServer();
      s.listen(0, "127.0.0.1", () => {
        const { port } = s.address();
        s.close(() => resolve(port));
      });
    });

    let phase = "failing";
    let oceanVersion = "1.0.0";
    const stalled = { seen: 0, closed: 0 };
    const ca = makeTestCa([CLOSED, SLOW, GOOD]);
    const fixture = await startServiceFixture({
      tls: ca,
      hosts: {
        [SLOW]: async (req, res) => {
          res.setHeader("Access-Control-Allow-Origin", "*");
          if (phase === "failing") return res.writeHead(500).end();
          // Holds the answer until the page gives up on it.
          stalled.seen++;
          await new Promise((resolve) => res.on("close", resolve));
          stalled.closed++;
        },
        [GOOD]: async (req, res) => {
          // Public mirrors let any page read them.
          res.setHeader("Access-Control-Allow-Origin", "*");
          if (req.url === "/store/publish.json") {
            if (phase === "failing") return res.writeHead(503).end();
            // Answers once the stalled mirror has the page's request too.
            await waitFor("the stalled mirror's request", () => stalled.seen > stalled.closed);
            res.writeHead(200, { "Content-Type": "application/json" });
            return res.end(JSON.stringify(catalogue(oceanVersion)));
          }
          if (req.url === "/store/previews/ocean.svg") {
            res.writeHead(200, { "Content-Type": "image/svg+xml" });
            return res.end(PREVIEW);
          }
          if (req.url === "/store/packs/ocean-1.0.0.zip")
            return res.writeHead(200).end(oceanPack("1.0.0", "rgb(10, 40, 70)"));
          if (req.url === "/store/packs/ocean-1.1.0.zip")
            return res.writeHead(200).end(oceanPack("1.1.0", "rgb(20, 80, 110)"));
          res.writeHead(404).end();
        },
      },
    });
    const sandbox = makeSandbox();
    const env = servicesEnv(sandbox, {
      hosts: { [CLOSED]: closedPort, [SLOW]: fixture.port, [GOOD]: fixture.port },
      ca: ca.caFile,
      values: { "themeStore.bases": `https://${CLOSED}/store/,https://${SLOW}/store/,https://${GOOD}/store/` },
    });
    const run = await startedWithShell(sandbox, env);
    const { driver } = run;
    const page = (body, ...a) => pageValue(driver, body, ...a);

    const tab = (key) =>
      page(
        `[...document.querySelectorAll("[data-tab-key]")].find((e) => e.dataset.tabKey === a[0]).click(); ${frame} return true;`,
        key,
      );
    // Enters the store tab (which fetches the catalogue) and waits for the fetch to settle: the names listed.
    const enterStore = async () => {
      await tab("local");
      await tab("remote");
      await waitFor(
        "the catalogue settled",
        async () =>
          (
            await inPage(
              driver,
              `return document.querySelector('[data-tab="remote"]')?.getAttribute("aria-busy") === "false"`,
            )
          ).v,
        { timeoutMs: 30_000 },
      );
      return page(
        `return [...document.querySelectorAll('[data-tab="remote"] .theme-card__name')].map((e) => e.textContent)`,
      );
    };
    const card = `const card = [...document.querySelectorAll('[data-tab="remote"] .theme-card')].find((c) => c.querySelector(".theme-card__name").textContent === a[0]);`;
    const current = () =>
      page(`const c = JSON.parse(localStorage.getItem("themepack-cache") ?? "null"); return c && c.path;`);
    const bodyColour = () => page(`return getComputedStyle(document.body).backgroundColor`);

    await page(`location.hash = "#/theme"; ${frame} return true;`);
    await waitFor(
      "the theme page",
      async () => (await inPage(driver, `return !!document.querySelector("[data-tab-key]")`)).v,
    );

    // Every mirror failing: exactly the five shipped packs.
    const shipped = await enterStore();
    assert.equal(shipped.length, 5);
    const publishes = () =>
      fixture.requests
        .filter((r) => r.path === "/store/publish.json")
        .map((r) => r.host)
        .sort();
    assert.deepEqual(publishes(), [SLOW, GOOD].sort());

    // The good mirror answers: the stalled request is cancelled (the mirror sees its connection close).
    phase = "good";
    const names = await enterStore();
    assert.deepEqual(names, [...shipped, "Ocean", "Forest"]);
    await waitFor("the stalled request cancelled", () => stalled.seen === 1 && stalled.closed === 1);
    await waitFor(
      "the preview pictures",
      async () =>
        (
          await inPage(
            driver,
            `return [...document.querySelectorAll('[data-tab="remote"] img')].every((i) => i.complete && i.naturalWidth > 0)`,
          )
        ).v,
    );
    await page(`${card} card.scrollIntoView({ block: "center" }); ${frame} return true;`, "Forest");
    saveShot("theme-store-catalogue", run.main.id);

    // Download and use from the dialog.
    await page(`${card} card.click(); ${frame} return true;`, "Ocean");
    await waitFor(
      "the dialog",
      async () => (await inPage(driver, `return !!document.querySelector(".modal .theme-detail")`)).v,
    );
    saveShot("theme-store-remote-detail", run.main.id);
    const buttons = await page(
      `return [...document.querySelectorAll(".modal button")].map((b) => b.textContent.trim()).filter(Boolean)`,
    );
    assert.ok(buttons.includes("下载并使用") && buttons.includes("下载"), buttons.join(" | "));
    await page(
      `[...document.querySelectorAll(".modal button")].find((b) => b.textContent.trim() === "下载并使用").click(); return true;`,
    );
    await waitFor(
      "Ocean in use",
      async () =>
        (await inPage(driver, `return getComputedStyle(document.body).backgroundColor`)).v === "rgb(10, 40, 70)",
      { timeoutMs: 30_000 },
    );
    const first = await current();
    assert.match(first, /\/qirvo-player-themepacks\/[A-Za-z0-9_-]{12}$/);
    await waitFor(
      "the dialog closed",
      async () => !(await inPage(driver, `return !!document.querySelector(".modal")`)).v,
    );
    assert.equal(
      await page(`${card} return card.querySelector(".theme-card__footer button").textContent.trim()`, "Ocean"),
      "使用主题",
    );

    // A newer version in the catalogue: "更新" on the card updates without
    // selecting, yet the pack in use stays in use, now the new one.
    oceanVersion = "1.1.0";
    await enterStore();
    assert.equal(
      await page(`${card} return card.querySelector(".theme-card__footer button").textContent.trim()`, "Ocean"),
      "更新",
    );
    await page(`${card} card.querySelector(".theme-card__footer button").click(); return true;`, "Ocean");
    await waitFor(
      "the updated Ocean in use",
      async () =>
        (await inPage(driver, `return getComputedStyle(document.body).backgroundColor`)).v === "rgb(20, 80, 110)",
      { timeoutMs: 30_000 },
    );
    const second = await current();
    assert.notEqual(second, first);
    assert.equal(existsSync(first), false);
    const oceans = await page(
      `return (await window["@infra/themepack"].loadAllThemePacks()).filter((p) => p.name === "Ocean").map((p) => [p.path, p.version])`,
    );
    assert.deepEqual(oceans, [[second, "1.1.0"]]);
    assert.equal(await bodyColour(), "rgb(20, 80, 110)");
    assert.equal(
      await page(`${card} return card.querySelector(".theme-card__footer button").textContent.trim()`, "Ocean"),
      "使用主题",
    );
    await page(`${card} card.scrollIntoView({ block: "center" }); ${frame} return true;`, "Forest");
    saveShot("theme-store-updated", run.main.id);

    // Nothing went to the closed mirror's name beyond the catalogue, and nothing else was asked for.
    const asked = fixture.requests.map((r) => `${r.host}${r.path}`).filter((p) => !p.endsWith("/store/publish.json"));
    assert.deepEqual([...new Set(asked)].sort(), [
      `${GOOD}/store/packs/ocean-1.0.0.zip`,
      `${GOOD}/store/packs/ocean-1.1.0.zip`,
      `${GOOD}/store/previews/ocean.svg`,
    ]);
  },
  { timeoutMs: 180_000 },
);
