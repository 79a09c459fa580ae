// The radio explorer in the real program, over the simulated world directory:
// the globe and the genre nebula, search, the favourites drawer, a lost and
// restored WebGL context, a drag that tunes the station under the crosshair
// (and does not while locked), the keys, a stream that cannot be reached
// telling so, and the narrowest window. Screenshots in the three looks go to
// build/e2e-shots/radio-<look>-<what>.png.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { dragThrough, xdotool } from "../lib/desktop.mjs";
import { makeSandbox, pageValue, pointerCounts, settle as settleView, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";
import { mappedWindow, saveShot, windowInfo } from "../lib/x11.mjs";
import { rawStation, startRadioDirectoryFixture } from "../lib/radio-directory-fixture.mjs";

const LOOKS = ["default", "light", "pure-black"];
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;
const TAGS = ["pop", "news", "rock", "jazz", "classical", "dance", "country", "hip hop", "world", "talk", ""];
const COUNTRIES = [
  ["Germany", "DE"],
  ["France", "FR"],
  ["Japan", "JP"],
  ["Brazil", "BR"],
  ["United States", "US"],
  ["China", "CN"],
];

// A dense patch of stations at exact places around 0° N 0° E, where the
// camera first looks, so that a short drag always ends over one; then
// stations all over the globe near their country's centroid. The stream
// hosts are not served.
const patch = [];
for (let lat = -9; lat <= 9; lat += 3) for (let lon = -15; lon <= 15; lon += 3) patch.push([lat, lon]);
const stations = Array.from({ length: 120 }, (_, n) => {
  const [country, code] = COUNTRIES[n % COUNTRIES.length];
  const [lat, lon] = patch[n] ?? [null, null];
  return rawStation(n + 1, {
    name: `Fixture Radio ${n + 1}`,
    country,
    countrycode: code,
    tags: TAGS[n % TAGS.length],
    clickcount: (n * 7919) % 5000,
    geo_lat: lat,
    geo_long: lon,
  });
});

test(
  "the radio explorer: scene, search, favourites, tuning by dragging, keys and failures, in three looks",
  async () => {
    const fixture = await startRadioDirectoryFixture({ stations });
    const sandbox = makeSandbox();
    const env = servicesEnv(sandbox, { hosts: fixture.hostMap, ca: fixture.tls.caFile, values: fixture.values });
    const { driver, programPid } = await startDriven(sandbox, { env });
    const page = (body, ...a) => pageValue(driver, body, ...a);
    const main = await mappedWindow("main", programPid);
    await waitFor(
      "the shell",
      () => page(`return !!document.querySelector(".l-app-shell") && !!window.__qirvoAutomation?.radio;`),
      {
        timeoutMs: 30_000,
      },
    );
    xdotool("windowsize", main.id, 1100, 700);
    // A key pressed with the focus on the page's body, or where the focus is.
    const key = (k, where = "body") =>
      page(
        `const target = a[1] === "focus" ? document.activeElement ?? document.body : document.body;
         target.dispatchEvent(new KeyboardEvent("keydown", { key: a[0], bubbles: true, cancelable: true })); ${frame} return true;`,
        k,
        where,
      );
    const text = (selector) => page(`return document.querySelector(a[0])?.textContent ?? null;`, selector);
    const look = (name) =>
      page(
        `const service = window["@infra/themepack"];
         const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
         await service.selectTheme(pack); ${frame} return true;`,
        name,
      );
    const settle = () => settleView(driver);

    await page(`location.hash = "#/radio"; return true;`);
    await waitFor(
      "the scene with its stations",
      () =>
        page(`return !!document.querySelector("canvas.radio-scene__canvas") && !document.querySelector(".radio-page__notice")
        && !!document.querySelector(".radio-station__title")?.textContent.startsWith("Fixture Radio");`),
      { timeoutMs: 30_000 },
    );
    assert.equal(
      await page(`return document.querySelector(".l-sidebar, .l-topbar, .l-player-bar") === null;`),
      true,
      "the page replaces the shell's chrome",
    );
    assert.equal(await text(".radio-chips__title"), "全球电台");
    assert.equal(await text(".radio-crosshair__text"), "拖动地球或星云开始探索");

    // The selected station is a favourite after F; the drawer lists it.
    const selected = await text(".radio-station__title");
    await key("f");
    await waitFor(
      "the favourite count",
      async () => (await text(".radio-top__count[aria-label='收藏'] .btn__label")) === "1",
    );

    for (const name of LOOKS) {
      await look(name);
      await settle();
      saveShot(`radio-${name}-globe`, main.id);

      await key("g");
      assert.equal(
        await page(`return document.querySelector(".radio-page").dataset.layout;`),
        "genres",
        "G switches to the nebula",
      );
      await page(
        `[...document.querySelectorAll(".radio-chips .chip")].find((c) => c.textContent === "摇滚").click(); return true;`,
      );
      await waitFor("the family's panel", async () =>
        (await text(".radio-page__category .radio-float__title"))?.startsWith("摇滚 · "),
      );
      await key("Escape");
      await settle();
      saveShot(`radio-${name}-nebula-rock`, main.id);
      await page(
        `[...document.querySelectorAll(".radio-chips .chip")].find((c) => c.textContent === "全部").click(); return true;`,
      );
      await key("Escape");
      await key("g");

      await key("/");
      assert.equal(
        await page(`return document.activeElement?.classList.contains("radio-float__input");`),
        true,
        "/ focuses the search box",
      );
      await page(
        `const input = document.querySelector(".radio-float__input");
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "Radio 1");
         input.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
      );
      await waitFor(
        "search results",
        async () =>
          (await page(`return document.querySelectorAll(".radio-page__search .radio-list__row").length;`)) > 5,
      );
      await settle();
      saveShot(`radio-${name}-search`, main.id);
      await key("Escape", "focus");
      assert.equal(
        await page(`return document.activeElement?.id;`),
        "radio-search-button",
        "Escape returns focus to the search button",
      );

      await page(`document.querySelector(".radio-top__count[aria-label='收藏']").click(); ${frame} return true;`);
      assert.deepEqual(
        await page(
          `return [...document.querySelectorAll(".radio-page__favorites .radio-list__title")].map((e) => e.textContent);`,
        ),
        [selected],
      );
      await settle();
      saveShot(`radio-${name}-favorites`, main.id);
      await page(`document.querySelector(".radio-top__count[aria-label='收藏']").click(); ${frame} return true;`);

      // A lost context shows the fallback; a restored one clears it.
      await page(`window.__radioLose = document.querySelector("canvas.radio-scene__canvas").getContext("webgl2").getExtension("WEBGL_lose_context");
        window.__radioLose.loseContext(); return true;`);
      await waitFor("the fallback", async () => (await text(".radio-page__lost")) === "3D 场景暂时不可用，请稍后重试");
      saveShot(`radio-${name}-webgl-lost`, main.id);
      await page(`window.__radioLose.restoreContext(); return true;`);
      await waitFor("the fallback cleared", async () => (await text(".radio-page__lost")) === null);
    }

    // A drag over the globe tunes the station under the crosshair; the page
    // opens anew, with the camera where it starts.
    await page(`location.hash = "#/local-music"; return true;`);
    await waitFor("the radio page left", () => page(`return !document.querySelector(".radio-page");`));
    await page(`location.hash = "#/radio"; return true;`);
    await waitFor("the scene again", () =>
      page(`return !!document.querySelector(".radio-station__title")?.textContent.startsWith("Fixture Radio");`),
    );
    const box = windowInfo(main.id);
    const counts = await pointerCounts(driver);
    const drag = async (dx, dy) => {
      const x = box.x + Math.round(box.width / 2);
      const y = box.y + Math.round(box.height / 2);
      await dragThrough(
        Array.from({ length: 9 }, (_, i) => ({ x: x + Math.round((dx * i) / 8), y: y + Math.round((dy * i) / 8) })),
        counts,
      );
      xdotool("mouseup", "1");
    };
    const tuned = async () => page(`return window.__qirvoAutomation.radio.state();`);
    // The page's own record of each drag: the tuning states it went through
    // and the drag's end, counted two frames after its pointerup.
    await page(`const root = document.querySelector(".radio-page");
      window.__tuning = []; window.__dragsEnded = 0;
      new MutationObserver(() => window.__tuning.push(root.dataset.tuning)).observe(root, { attributes: true, attributeFilter: ["data-tuning"] });
      document.addEventListener("pointerup", () => requestAnimationFrame(() => requestAnimationFrame(() => (window.__dragsEnded += 1))));
      return true;`);
    /** A drag, once the page has seen its end. */
    const dragged = async (dx, dy) => {
      const before = await page(`window.__tuning = []; return window.__dragsEnded;`);
      await drag(dx, dy);
      await waitFor("the drag's end", async () => (await page(`return window.__dragsEnded;`)) > before);
    };
    let played = null;
    for (let attempt = 0; attempt < 6 && !played; attempt++) {
      await dragged(24 + attempt * 4, 6);
      // The tune runs its course (selected, settled, started) or the drag found no station.
      played = await waitFor(
        "the drag's tune at rest",
        async () => {
          const [tuning, seen] = await page(
            `return [document.querySelector(".radio-page").dataset.tuning, window.__tuning];`,
          );
          if (tuning !== "idle" || !seen.includes("interacting")) return null;
          // Settled on nothing: no station under the crosshair.
          if (!seen.includes("settling")) return { status: null };
          const status = await text(".radio-station__status");
          return status && status !== "已选择电台" ? { status } : null;
        },
        { timeoutMs: 30_000 },
      ).then((r) => r.status);
    }
    assert.ok(played, "a drag tuned a station");
    const playing = await text(".radio-station__title");
    // The stream hosts are not served: the failure is told under the crosshair and in the panel.
    const failure = await waitFor(
      "the failure text",
      async () => {
        const t = await text(".radio-crosshair__text");
        return (
          [
            "暂时无法获取直播地址",
            "直播地址已失效",
            "直播连接超时",
            "桌面端暂时无法读取此直播",
            "电台连接失败，请稍后重试",
          ].includes(t) && t
        );
      },
      { timeoutMs: 30_000 },
    );
    assert.equal(await text(".radio-station__status span"), failure);
    assert.equal((await tuned()).state, "error");

    // Locked, a drag changes nothing.
    await key("l");
    assert.equal(
      await page(`return document.querySelector(".radio-station__lock").getAttribute("aria-pressed");`),
      "true",
    );
    assert.equal(await text(".radio-crosshair__text"), failure, "the player's failure wins over the lock's text");
    await dragged(-30, 0);
    assert.equal(await page(`return document.querySelector(".radio-page").dataset.tuning;`), "locked");
    assert.equal(
      await text(".radio-station__title"),
      playing,
      `the lock keeps the station (${await page(`return document.querySelector(".radio-page").dataset.tuning + " / " + document.querySelector(".radio-station__status").textContent`)})`,
    );
    await key("l");

    for (const name of LOOKS) {
      await look(name);
      await settle();
      saveShot(`radio-${name}-failure`, main.id);
    }

    // Right and Left step through the stations.
    await key("ArrowRight");
    const next = await text(".radio-station__title");
    assert.notEqual(next, playing);
    await key("ArrowLeft");
    assert.equal(await text(".radio-station__title"), playing);

    // The narrowest window the shell allows (900 × 600, asked for 720) keeps
    // every control inside it.
    xdotool("windowsize", main.id, 720, 600);
    const width = await waitFor("the narrow window", async () => {
      const w = await page(`return innerWidth;`);
      return w < 1100 && w;
    });
    assert.deepEqual(
      // Chips scroll inside their bar; every other button shows whole.
      await page(`return [...document.querySelectorAll(".radio-page button:not(.radio-chips__track .chip)")].filter((b) => {
        const r = b.getBoundingClientRect(); return r.width > 0 && (r.left < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5);
      }).map((b) => b.getAttribute("aria-label") || b.textContent);`),
      [],
      `every button inside the ${width}-pixel window`,
    );
    for (const name of LOOKS) {
      await look(name);
      await settle();
      saveShot(`radio-${name}-narrow`, main.id);
    }

    // Escape with nothing open leaves the page, also from the search button
    // that closing the search panel gave the focus back to; leaving stops the radio.
    await key("/");
    await key("Escape", "focus");
    assert.equal(await page(`return document.activeElement?.id;`), "radio-search-button");
    await key("Escape", "focus");
    await waitFor("the page left", async () => !(await page(`return location.hash;`)).startsWith("#/radio"));
    assert.equal((await tuned()).state, "idle");
    await fixture.close();
  },
  { timeoutMs: 300_000 },
);
