// The player bar driving the real player on local
// files: play, pause, seek, volume and speed, next.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures } from "../lib/media.mjs";
import { inPage, makeSandbox, pageValue, settle as settleView, startDriven } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { mappedWindow, saveShot } from "../lib/x11.mjs";

const song = (id, path, title = `Tone ${id}`) => ({
  platform: "本地",
  id,
  title,
  artist: "Qirvo",
  album: "Fixtures",
  duration: 40,
  artwork: null,
  localPath: path,
});
const Playing = 1;
const Paused = 2;

const page = pageValue;
// Under load WebKitWebDriver now and then fails to hand back a script's
// answer; reads and hovers are safe to ask again.
const again = async (driver, body, ...a) => {
  for (let attempt = 1; ; attempt++) {
    try {
      return await page(driver, body, ...a);
    } catch (error) {
      if (attempt >= 3 || !/Could not parse script result/.test(String(error))) throw error;
    }
  }
};
// JSON text first: an unknown duration is Infinity, which WebDriver cannot carry.
const state = (driver) => again(driver, `return JSON.parse(JSON.stringify(window.__qirvoAutomation.state()));`);
const settle = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;
// The bar renders a moment after the player's state changes, a popover a
// moment after the pointer enters: an element is waited for before use.
// `selector` is a page expression.
const found = (selector) => `await (async () => {
  for (let i = 0; i < 400; i++) { const e = document.querySelector(${selector}); if (e) return e; await new Promise((r) => setTimeout(r, 50)); }
  throw new Error("no " + ${selector}); })()`;
const pressBar = (driver, title) =>
  page(driver, `(${found(`'.l-player-bar button[title="' + a[0] + '"]'`)}).click(); ${settle} return true;`, title);
// React's enter/leave come from mouseover/mouseout; the popover shows after 120 ms.
// The pointer first leaves an open hover menu for the new element, as a real
// pointer would; done once the new element's menu is the one open.
const hover = (driver, selector) =>
  again(
    driver,
    `const to = ${found("a[0]")};
  for (const open of document.querySelectorAll(".hover-menu.is-open")) open.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: to }));
  to.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  const menu = to.closest(".hover-menu");
  for (let i = 0; !(menu.classList.contains("is-open") && document.querySelectorAll(".hover-menu.is-open").length === 1); i++) {
    if (i >= 400) throw new Error("the menu did not open alone");
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;`,
    selector,
  );
const wheel = (driver, deltaY) =>
  page(
    driver,
    `(${found(`".hover-menu.is-open .v-slider"`)}).dispatchEvent(new WheelEvent("wheel", { deltaY: a[0], bubbles: true })); ${settle} return true;`,
    deltaY,
  );

test(
  "the player bar drives the player on real local files",
  async () => {
    const media = makeAudioFixtures(40);
    const sandbox = makeSandbox();
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mappedWindow("main", programPid);
    await waitFor(
      "the player and the bar",
      async () =>
        (await inPage(driver, `return !!window.__qirvoAutomation && !!document.querySelector(".l-player-bar")`)).v,
      { timeoutMs: 30_000 },
    );

    const songs = [
      song("a", join(media, "tone.flac")),
      song("b", join(media, "tone.flac")),
      song("c", join(media, "tone.flac")),
    ];
    // Repeat one, so that each check meets the song it started.
    await page(driver, `window.__qirvoAutomation.player.setRepeatMode("loop"); return true;`);
    await page(driver, `void window.__qirvoAutomation.player.playMusicWithReplaceQueue(a[0]); return true;`, songs);
    // The checks follow the player's state, not one song: a track whose length
    // the engine under-reports ends early and the queue moves on.
    const playing = (ids) =>
      waitFor(
        `one of ${ids} playing`,
        async () => {
          const s = await state(driver);
          return ids.includes(s.currentMusic?.id) && s.playerState === Playing && s;
        },
        { timeoutMs: 20_000 },
      );
    const first = await playing(["a", "b", "c"]);
    await waitFor(
      "the bar shows the song",
      async () =>
        (await page(driver, `return document.querySelector(".l-player-bar__title")?.textContent ?? null`)) ===
        first.currentMusic.title,
    );

    await pressBar(driver, "暂停");
    await waitFor("paused", async () => (await state(driver)).playerState === Paused);
    await pressBar(driver, "播放");
    await playing(["a", "b", "c"]);

    // Seek by a press and release at 3/4 of the progress track: the bar asks the
    // player for 3/4 of the duration it shows.
    await page(
      driver,
      `const p = window.__qirvoAutomation.player; window.__seeks = []; const seek = p.seekTo.bind(p);
    p.seekTo = (t) => { window.__seeks.push([t, window.__qirvoAutomation.state().progress.duration]); return seek(t); }; return true;`,
    );
    await page(
      driver,
      `const t = document.querySelector(".l-player-bar__progress .progress-bar__track").getBoundingClientRect();
    const x = t.left + t.width * 0.75;
    document.querySelector(".l-player-bar__progress").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: x }));
    window.dispatchEvent(new MouseEvent("mouseup", { clientX: x })); ${settle} return true;`,
    );
    const [[to, duration]] = await waitFor("the seek", async () => {
      const seeks = await page(driver, `return window.__seeks;`);
      return seeks.length > 0 && seeks;
    });
    assert.ok(Math.abs(to - duration * 0.75) <= duration * 0.01, `sought ${to} of ${duration}`);

    // Volume: mute and back, then one wheel notch down.
    // The player's state follows the bar's press as the element reports it.
    const reaches = (what, test) => waitFor(what, async () => test(await state(driver)));
    await pressBar(driver, "静音");
    await reaches("muted", (s) => s.volume === 0);
    await pressBar(driver, "取消静音");
    await reaches("unmuted", (s) => s.volume === 1);
    await hover(driver, '.l-player-bar button[title="静音"]');
    await wheel(driver, 100);
    await reaches("a notch down", (s) => Math.abs(s.volume - 0.98) < 1e-6);

    // Speed: a wheel notch up, the button back to 1 and again to the remembered rate.
    await hover(driver, '.l-player-bar button[title="倍速 1x"]');
    await wheel(driver, -100);
    await reaches("a notch faster", (s) => s.speed === 1.25);
    await pressBar(driver, "倍速 1.25x");
    await reaches("speed 1", (s) => s.speed === 1);
    await pressBar(driver, "倍速 1x");
    await reaches("the remembered speed", (s) => s.speed === 1.25);

    const before = (await state(driver)).currentMusic.id;
    await pressBar(driver, "下一首");
    await waitFor("the next song", async () => (await state(driver)).currentMusic?.id !== before);
    await playing(["a", "b", "c"]);
    // The pointer leaves the speed menu for the song's title.
    await page(
      driver,
      `for (const open of document.querySelectorAll(".hover-menu.is-open")) open.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.querySelector(".l-player-bar__title") }));
    return true;`,
    );
    await waitFor("the speed menu closed", () =>
      page(driver, `return !document.querySelector(".hover-menu.is-open");`),
    );
    await settleView(driver);
    saveShot("player-bar-playing", main.id);
  },
  {
    timeoutMs: 180_000,
    // Now and then WebKitGTK holds a starting stream paused for buffering and
    // never lets it go (the element stays at HAVE_CURRENT_DATA with the whole
    // local file buffered, its time still; the pages answer as usual). The
    // runner prints the failed attempt and tries once more.
    retries: 1,
  },
);

test(
  "an online cover that cannot load gives way to the default cover in the player bar",
  async () => {
    // One cover address answers 404, another a page that is no picture.
    const COVERS = "covers.example.com";
    const tls = makeTestCa([COVERS]);
    const fixture = await startServiceFixture({
      tls,
      hosts: {
        [COVERS]: (req, res) => {
          if (req.url.startsWith("/page")) {
            res.writeHead(200, { "Content-Type": "image/jpeg" });
            return res.end("<html>not a picture</html>");
          }
          res.writeHead(404);
          res.end("missing");
        },
      },
    });
    const media = makeAudioFixtures(40);
    const sandbox = makeSandbox();
    const env = servicesEnv(sandbox, { hosts: { [COVERS]: fixture.port }, ca: tls.caFile });
    const { driver, programPid } = await startDriven(sandbox, { env });
    const main = await mappedWindow("main", programPid);
    await waitFor(
      "the player and the bar",
      async () =>
        (await inPage(driver, `return !!window.__qirvoAutomation && !!document.querySelector(".l-player-bar")`)).v,
      { timeoutMs: 30_000 },
    );
    await page(driver, `window.__qirvoAutomation.player.setRepeatMode("loop"); return true;`);
    const shownCover = () =>
      page(
        driver,
        `const img = document.querySelector(".l-player-bar__art .artwork__img");
        return img && { src: img.getAttribute("src"), drawn: img.complete && img.naturalWidth > 0 };`,
      );
    for (const [id, path] of [
      ["missing", "/missing.jpg"],
      ["page", "/page.jpg"],
    ]) {
      const item = { ...song(id, join(media, "tone.flac")), artwork: `https://${COVERS}${path}` };
      await page(driver, `void window.__qirvoAutomation.player.playMusicWithReplaceQueue([a[0]]); return true;`, item);
      await waitFor(`${id}: the cover asked for`, () => fixture.requests.some((r) => r.path === path));
      const cover = await waitFor(`${id}: the default cover in the bar`, async () => {
        const c = await shownCover();
        return c && !c.src.startsWith("https:") && c.drawn && c;
      });
      // The default cover is the bundle's own picture (inlined as a data address).
      assert.match(cover.src, /^data:image\/svg\+xml|album-cover/, `${id}: the default cover`);
    }
    await page(driver, `window.__qirvoAutomation.player.pause(); return true;`);
    await settleView(driver);
    saveShot("player-bar-cover-failed", main.id);
  },
  { timeoutMs: 90_000 },
);
