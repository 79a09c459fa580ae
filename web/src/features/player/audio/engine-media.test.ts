// The audio engine with real media in a real browser (Debian's Chromium,
// headless) outside the desktop shell: fixtures made with ffmpeg, served by a
// loopback server with byte ranges. The desktop program's own suite runs the
// same harness in WebKitGTK, with the forwarder and the asset route.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { makeAudioFixtures } from "@/testing/audio-fixtures";
import { buildHarnessScript } from "@/testing/harness-build";
import { startMediaServer, type MediaServer } from "@/testing/media-server";
import { makeTempDir } from "@/testing/temp-dir";
import type { ControlsResult, RouteResult } from "../testing/engine-harness";

const CHROMIUM = "/usr/bin/chromium";

let server: MediaServer;
let browser: Browser;
let page: Page;
let cleanup: () => Promise<void>;

beforeAll(async () => {
  const temp = await makeTempDir("qirvo-media-");
  cleanup = temp.cleanup;
  const media = join(temp.dir, "media");
  await makeAudioFixtures(media);
  await buildHarnessScript("src/features/player/testing/engine-harness.ts", join(media, "harness"));
  await writeFile(
    join(media, "index.html"),
    '<!doctype html><meta charset="utf-8"><script src="harness/harness.js"></script>',
  );
  server = await startMediaServer(media);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
  page = await browser.newPage();
  await page.goto(`${server.origin}/index.html`);
  await page.evaluate(() => (window as any).__playbackHarness.setup({ forwarder: "none" }));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await cleanup?.();
});

const play = (media: object): Promise<RouteResult> =>
  page.evaluate((m) => (window as any).__playbackHarness.playSource(m), media);

describe("audio engine with real media (Chromium)", () => {
  it.each([
    ["MP3", "tone.mp3", {}, "direct"],
    ["FLAC", "tone.flac", {}, "direct"],
    ["AAC in MP4", "tone.m4a", {}, "direct"],
    ["MP3 with headers, fetched into memory", "tone.mp3", { headers: { "X-Test": "1" } }, "fetch-blob"],
    ["HLS through hls.js", "hls/index.m3u8", {}, "hls"],
  ])(
    "%s reaches playing with the position advancing",
    async (_name, file, extra, route) => {
      const result = await play({ url: `${server.origin}/${file}`, ...extra });
      expect(result).toMatchObject({ route, started: true, failure: null, state: 1 });
      expect(result.after - result.before).toBeGreaterThan(0.5);
    },
    30_000,
  );

  it("Basic credentials in the address travel as a header", async () => {
    const result = await play({
      url: `${server.origin}/auth/tone.mp3`.replace("http://", "http://user%20name:pa%20ss@"),
    });
    expect(result).toMatchObject({ route: "fetch-blob", started: true });
  }, 30_000);

  it("pause, seek, volume and speed act on the element", async () => {
    await play({ url: `${server.origin}/tone.mp3` });
    const result: ControlsResult = await page.evaluate(() => (window as any).__playbackHarness.controls());
    expect(result.paused).toEqual({ elementPaused: true, state: 2, heldTime: true });
    expect(result.seek.currentTime).toBeCloseTo(result.seek.target, 1);
    expect(result.volume).toBeCloseTo(0.3, 5);
    expect(result.speed).toEqual({ playbackRate: 1.5, defaultPlaybackRate: 1.5 });
    expect(result.resumed).toEqual({ advanced: true, state: 1 });
  }, 30_000);

  it.each([
    ["a missing file", "missing.mp3", { kind: "media-error", code: 4, network: false }],
    ["a file without audio", "empty.mp3", undefined],
  ])(
    "%s fails once with a media issue",
    async (_name, file, issue) => {
      const result = await play({ url: `${server.origin}/${file}` });
      expect(result.started).toBe(false);
      expect(result.failure).toMatch(/PlaybackError/);
      if (issue) expect(result.issue).toEqual(issue);
      else expect(result.issue?.kind).toMatch(/media-error|startup-no-progress/);
    },
    30_000,
  );

  it("a source that stops sending data fails with playback-stalled", async () => {
    const result = await play({ url: `${server.origin}/stall/tone.mp3` });
    expect(result.started).toBe(true);
    const failure = await page.evaluate(() => (window as any).__playbackHarness.waitForFailure(25_000));
    expect(failure).toEqual({ issue: { kind: "playback-stalled" }, failures: 1 });
  }, 45_000);
});
