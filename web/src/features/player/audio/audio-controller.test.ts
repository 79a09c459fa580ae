// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { makeTempDir } from "@/testing/temp-dir";
import { startMediaServer, type MediaServer } from "@/testing/media-server";
import { MediaErrorCode } from "@/shared/music/records";
import { RequestForwarderClient } from "../forwarder/request-forwarder-client";
import { AudioController, createAudioController, type PlaybackLogger } from "./audio-controller";
import type { MediaIssue } from "./playback-types";

// Route choice and failure reporting on a real element and a real loopback
// server. Whether sound then plays is the end-to-end suite's business: the
// test DOM has no media pipeline.

let server: MediaServer;
let cleanup: () => Promise<void>;
const controllers: AudioController[] = [];

beforeAll(async () => {
  const temp = await makeTempDir();
  cleanup = temp.cleanup;
  await writeFile(join(temp.dir, "a.mp3"), Buffer.alloc(5000, 1));
  await writeFile(join(temp.dir, "big.mp3"), Buffer.alloc(50_000, 1));
  server = await startMediaServer(temp.dir);
});
afterAll(async () => {
  await server.close();
  await cleanup();
});
afterEach(() => {
  for (const c of controllers.splice(0)) c.destroy();
});

class RecordingLogger implements PlaybackLogger {
  entries: Array<{ level: string; event: string; fields: Record<string, unknown> }> = [];
  private push(level: string, args: unknown[]) {
    const fields = args[1] as Record<string, unknown>;
    this.entries.push({ level, event: String(fields.event), fields });
  }
  info = (...args: unknown[]) => this.push("info", args);
  warn = (...args: unknown[]) => this.push("warn", args);
  error = (...args: unknown[]) => this.push("error", args);
  route(): unknown {
    return this.entries.find((e) => e.event === "source-route")?.fields.route;
  }
}

async function makeController(
  port: number | null,
  options: { maxInMemoryBytes?: number; hlsSupported?: boolean } = {},
) {
  const forwarder = new RequestForwarderClient({
    service: { getPort: async () => port, getToken: async () => "tkn", onPortChanged: () => () => {} },
  });
  await forwarder.setup();
  const logger = new RecordingLogger();
  const controller = createAudioController("web-audio", {
    forwarder,
    logger,
    assetBase: "asset://localhost",
    maxInMemoryBytes: options.maxInMemoryBytes,
    hlsSupported: () => options.hlsSupported ?? false,
  });
  controllers.push(controller);
  return { controller, logger };
}

function nextError(controller: AudioController): Promise<[MediaErrorCode, MediaIssue]> {
  return new Promise((resolve) => controller.once("error", (code, issue) => resolve([code, issue])));
}

const music = { platform: "qq", title: "t" };

describe("audio engine routes", () => {
  it("only the web-audio controller exists", () => {
    expect(() => createAudioController("native", {} as never)).toThrow("Unknown audio controller: native");
  });

  it("sends a remote source with credentials through the forwarder, the Basic header inside its headers", async () => {
    const { controller, logger } = await makeController(5555);
    controller.setTrackSource({ url: "https://user%20name:pa%20ss@m.example/a.mp3", headers: { Referer: "r" } }, music);
    const src = new URL(controller.element.getAttribute("src")!);
    expect(src.origin).toBe("http://127.0.0.1:5555");
    expect(src.searchParams.get("url")).toBe("https://m.example/a.mp3");
    expect(JSON.parse(src.searchParams.get("headers")!)).toEqual({
      Referer: "r",
      Authorization: `Basic ${Buffer.from("user name:pa ss").toString("base64")}`,
    });
    expect(src.searchParams.get("diagnosticId")).toBe(controller.diagnosticId);
    expect(logger.route()).toBe("forwarder");
  });

  it("plays directly before the forwarder is ready when no headers are needed", async () => {
    const { controller, logger } = await makeController(null);
    controller.setTrackSource({ url: `${server.origin}/a.mp3` }, music);
    expect(controller.element.getAttribute("src")).toBe(`${server.origin}/a.mp3`);
    expect(logger.route()).toBe("direct");
  });

  it("fetches into memory before the forwarder is ready when headers are needed", async () => {
    const { controller, logger } = await makeController(null);
    controller.setTrackSource(
      { url: `${server.origin}/auth/a.mp3`.replace("http://", "http://user%20name:pa%20ss@") },
      music,
    );
    controller.play();
    await expect.poll(() => controller.element.getAttribute("src") ?? "").toMatch(/^blob:/);
    expect(logger.route()).toBe("fetch-blob");
    expect(logger.entries.find((e) => e.event === "fetch-complete")?.fields.bytes).toBe(5000);
  });

  it.each([
    [404, { kind: "fetch-error", status: 404, network: false }],
    [503, { kind: "fetch-error", status: 503, network: true }],
  ])("a fetched source with status %i fails once with its issue", async (status, issue) => {
    const { controller, logger } = await makeController(null);
    controller.setTrackSource({ url: `${server.origin}/status/${status}`, headers: { Referer: "r" } }, music);
    const failed = nextError(controller);
    controller.play();
    expect(await failed).toEqual([MediaErrorCode.EmptyResource, issue]);
    const logged = logger.entries.filter((e) => e.event === "playback-failed");
    expect(logged).toHaveLength(1);
    expect(logged[0].fields).toMatchObject({ reason: MediaErrorCode.EmptyResource, error: expect.anything() });
  });

  it("a file over the in-memory bound fails instead of filling memory", async () => {
    const { controller } = await makeController(null, { maxInMemoryBytes: 10_000 });
    controller.setTrackSource({ url: `${server.origin}/big.mp3`, userAgent: "UA" }, music);
    const failed = nextError(controller);
    controller.play();
    expect(await failed).toEqual([
      MediaErrorCode.EmptyResource,
      { kind: "fetch-error", details: "response-too-large", network: false },
    ]);
    expect(controller.element.getAttribute("src")).toBeNull();
  });

  it("local files play through the forwarder's file route once it is ready, from memory before", async () => {
    const path = "/music/晴天 live.flac";
    const asset = "asset://localhost/" + encodeURIComponent(path);
    const ready = await makeController(5555);
    ready.controller.setTrackSource({ url: asset }, { platform: "本地" });
    expect(ready.logger.route()).toBe("asset-forwarder");
    const served = new URL(ready.controller.element.getAttribute("src") ?? "");
    expect(served.origin).toBe("http://127.0.0.1:5555");
    expect(served.searchParams.get("file")).toBe(path);
    expect(served.searchParams.get("token")).toBe("tkn");

    const early = await makeController(null);
    early.controller.setTrackSource({ url: asset }, { platform: "本地" });
    expect(early.logger.route()).toBe("asset-blob");
    expect(early.controller.element.getAttribute("src")).toBeNull(); // not handed to the element as is
  });

  it("HLS with headers and no hls.js fails as unsupported; without headers it needs native HLS", async () => {
    const { controller } = await makeController(5555);
    expect(() =>
      controller.setTrackSource({ url: "https://m.example/live.m3u8", headers: { Referer: "r" } }, music),
    ).toThrow(expect.objectContaining({ kind: "media", issue: { kind: "unsupported-resource" } }));
    expect(controller.hasSource).toBe(false);
  });

  it.each([
    ["a radio stream before the forwarder is ready", null, "https://r.example/live.mp3", true],
    ["radio HLS before the forwarder is ready", null, "https://r.example/live.m3u8", true],
    [
      "radio HLS without hls.js (the element's own HLS would fetch directly)",
      5555,
      "https://r.example/live.m3u8",
      false,
    ],
    ["a script's address of a local file", 5555, "asset://localhost/%2Fetc%2Fhostname", true],
    ["a script's address of another scheme", 5555, "file:///etc/hostname", true],
  ])("%s has no route: a public-only source never plays directly", async (_, port, url, hlsSupported) => {
    const { controller } = await makeController(port, { hlsSupported });
    expect(() => controller.setTrackSource({ url, publicOnly: true }, { platform: "radio-browser" })).toThrow(
      expect.objectContaining({ kind: "media", issue: { kind: "unsupported-resource" } }),
    );
    expect(controller.element.getAttribute("src")).toBeNull();
  });

  it("clamps the volume and sets both rates", async () => {
    const { controller } = await makeController(null);
    controller.setVolume(1.7);
    expect(controller.element.volume).toBe(1);
    controller.setVolume(-1);
    expect(controller.element.volume).toBe(0);
    controller.setSpeed(1.5);
    expect([controller.element.defaultPlaybackRate, controller.element.playbackRate]).toEqual([1.5, 1.5]);
  });
});

describe("a paused player's position", () => {
  /** The element's media state as the test sets it; events are dispatched by hand. */
  function mediaOf(element: HTMLAudioElement) {
    const media = { paused: true, currentTime: 0, seeking: false, duration: 40, readyState: 4 };
    for (const key of Object.keys(media) as Array<keyof typeof media>)
      Object.defineProperty(element, key, {
        configurable: true,
        get: () => media[key],
        set: (value: never) => {
          media[key] = value;
          if (key === "currentTime") media.seeking = true;
        },
      });
    element.play = () => ((media.paused = false), Promise.resolve());
    element.pause = () => void (media.paused = true);
    const fire = (name: string) => element.dispatchEvent(new Event(name));
    return { media, fire };
  }

  it("stands still after a pause while the element's position still moves, and moves by a seek", async () => {
    const { controller } = await makeController(null);
    controller.setTrackSource({ url: `${server.origin}/a.mp3` }, music);
    const { media, fire } = mediaOf(controller.element);
    const seen: number[] = [];
    controller.on("timeUpdate", (p) => seen.push(p.currentTime));
    const tick = (at: number) => ((media.currentTime = at), (media.seeking = false), fire("timeupdate"));

    controller.play();
    fire("playing");
    tick(3.28);
    controller.pause();
    // The pipeline settling: the element reports a later position, twice.
    tick(3.4);
    tick(3.49);
    expect(seen).toEqual([3.28, 3.28, 3.28]);

    // A seek while paused moves it, and it stands at the new place.
    controller.seekTo(10);
    fire("seeking");
    fire("timeupdate");
    media.seeking = false;
    fire("seeked");
    tick(10.2);
    expect(seen.slice(3)).toEqual([10, 10]);

    // Playing again, it follows the element.
    controller.play();
    tick(10.5);
    expect(seen.at(-1)).toBe(10.5);
  });
});
