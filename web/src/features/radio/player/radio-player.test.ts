import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "jotai";
import { RadioPlayer, radioPlaybackAtom, radioVolumeAtom, type RadioPlayerDeps } from "./radio-player";
import type { StreamLine } from "./stream-race";

/** An audio element stand-in: plays when told, reports what the test makes it report. */
class FakeAudio extends EventTarget {
  src = "";
  preload = "";
  muted = false;
  volume = 1;
  paused = true;
  ended = false;
  error: { code: number } | null = null;
  static made: FakeAudio[] = [];
  constructor() {
    super();
    FakeAudio.made.push(this);
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  load() {}
  emit(type: string) {
    this.dispatchEvent(new Event(type));
  }
}

/** An hls.js stand-in: the test emits its events; a media recovery clears the element's error as a fresh load does. */
function fakeHls() {
  const made: Array<{ emit(event: string): void; recoveries: number }> = [];
  class FakeHls {
    static isSupported = () => true;
    static DefaultConfig = { loader: class {} };
    handlers = new Map<string, (event: string, data?: unknown) => void>();
    media: FakeAudio | null = null;
    recoveries = 0;
    constructor() {
      made.push(this);
    }
    on(event: string, handler: (event: string, data?: unknown) => void) {
      this.handlers.set(event, handler);
    }
    emit(event: string) {
      this.handlers.get(event)?.(event);
    }
    attachMedia(media: FakeAudio) {
      this.media = media;
    }
    loadSource() {}
    recoverMediaError() {
      this.recoveries += 1;
      if (this.media) this.media.error = null;
    }
    destroy() {}
  }
  const library = {
    default: FakeHls,
    Events: { MANIFEST_PARSED: "hlsManifestParsed", ERROR: "hlsError" },
    ErrorTypes: { NETWORK_ERROR: "networkError" },
  } as unknown as Awaited<ReturnType<NonNullable<RadioPlayerDeps["loadHls"]>>>;
  return { library, made };
}

const station = { platform: "radio-browser", id: "u1", radioBrowser: { codec: "AAC" } };
const lines: StreamLine[] = [
  { url: "https://a.example/live", isHls: false },
  { url: "https://b.example/live", isHls: false },
];

function setup(resolved: StreamLine[][] = [lines]) {
  FakeAudio.made = [];
  const store = createStore();
  const events: string[] = [];
  let mainPlaying = true;
  let onMainStarts: () => void = () => {};
  const deps: RadioPlayerDeps = {
    streams: {
      resolveStationStreams: vi.fn(async () => resolved.shift() ?? []),
      invalidateStationStreams: vi.fn(),
    },
    forwarder: { isReady: () => true, buildProxyUrl: (url) => `http://127.0.0.1:9/?url=${encodeURIComponent(url)}` },
    logPlayback: (event) => events.push(event),
    mainPlayer: {
      isPlaying: () => mainPlaying,
      pause: () => (mainPlaying = false),
      onStartsPlaying: (listener) => ((onMainStarts = listener), () => {}),
    },
    addToHistory: vi.fn(),
    isQingtingUrl: () => false,
    storage: { getItem: () => "0.4", setItem: vi.fn() },
    store,
    createAudio: () => new FakeAudio() as unknown as HTMLAudioElement,
    now: () => Date.now(),
  };
  const player = new RadioPlayer(deps);
  return {
    player,
    deps,
    events,
    state: () => store.get(radioPlaybackAtom),
    volume: () => store.get(radioVolumeAtom),
    mainPlaying: () => mainPlaying,
    mainStarts: () => ((mainPlaying = true), onMainStarts()),
    audio: (i: number) => FakeAudio.made[i],
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("RadioPlayer", () => {
  it("plays the first line through the forwarder, unmuted at the stored volume, and pauses the main player", async () => {
    const t = setup();
    expect(t.volume()).toBe(0.4);
    const playing = t.player.play(station);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.state()).toEqual({ state: "buffering" });
    expect(t.audio(0).src).toBe("http://127.0.0.1:9/?url=https%3A%2F%2Fa.example%2Flive");
    expect(t.audio(0).muted).toBe(true);
    t.audio(0).emit("playing");
    await expect(playing).resolves.toBe(true);
    expect(t.state()).toEqual({ state: "playing" });
    expect([t.audio(0).muted, t.audio(0).volume]).toEqual([false, 0.4]);
    expect(t.mainPlaying()).toBe(false);
    expect(t.deps.addToHistory).toHaveBeenCalledWith(station);

    // The main player starting again pauses the radio.
    t.mainStarts();
    expect(t.state()).toEqual({ state: "paused" });
    expect(t.audio(0).paused).toBe(true);
  });

  it("an ended stream is recovered once with the other line, then the session fails visibly", async () => {
    const t = setup([lines, lines]);
    const playing = t.player.play(station);
    await vi.advanceTimersByTimeAsync(0);
    t.audio(0).emit("playing");
    await playing;

    t.audio(0).ended = true;
    t.audio(0).emit("ended");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.state()).toEqual({ state: "buffering" });
    expect(t.audio(1).src).toContain("b.example");
    t.audio(1).emit("playing");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.state()).toEqual({ state: "playing" });

    t.audio(1).emit("ended");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.state()).toEqual({ state: "error", failure: "network" });
    expect(t.deps.streams.invalidateStationStreams).toHaveBeenCalledWith(station);
    expect(t.events.filter((e) => e === "radio-line-failed")).toHaveLength(2);
    expect(FakeAudio.made).toHaveLength(2);
  });

  it("a station without lines fails as unavailable; one that never plays times out at its deadline", async () => {
    const none = setup([[]]);
    await expect(none.player.play(station)).resolves.toBe(false);
    expect(none.state()).toEqual({ state: "error", failure: "unavailable" });

    const silent = setup([lines]);
    const playing = silent.player.play(station);
    await vi.advanceTimersByTimeAsync(14_000);
    await expect(playing).resolves.toBe(false);
    expect(silent.state()).toEqual({ state: "error", failure: "timeout" });
    // Both lines were tried (the second after the hedge delay) and both ended.
    expect(FakeAudio.made.map((a) => a.src)).toEqual(["", ""]);
  });

  it("an HLS line whose media source fails in the web view before playing gets up to two fresh sources, then fails", async () => {
    for (const failures of [1, 2, 3]) {
      const t = setup([[{ url: "https://a.example/live.m3u8", isHls: true }]]);
      const hls = fakeHls();
      t.deps.loadHls = async () => hls.library;
      const playing = t.player.play(station);
      await vi.advanceTimersByTimeAsync(0);
      const audio = t.audio(0);
      let left = failures;
      // The web view's failed push: the element reports an unsupported
      // source and rejects the pending play.
      audio.play = () => {
        if (left === 0) return Promise.resolve();
        left -= 1;
        audio.error = { code: 4 };
        queueMicrotask(() => audio.emit("error"));
        return Promise.reject(new DOMException("The operation is not supported.", "NotSupportedError"));
      };
      hls.made[0].emit("hlsManifestParsed");
      await vi.advanceTimersByTimeAsync(0);
      expect(hls.made[0].recoveries).toBe(Math.min(failures, 2));
      if (failures <= 2) {
        audio.emit("playing");
        await expect(playing).resolves.toBe(true);
        expect(t.state()).toEqual({ state: "playing" });
      } else {
        await expect(playing).resolves.toBe(false);
        expect(t.state()).toEqual({ state: "error", failure: "unreadable" });
      }
      expect(t.events.filter((e) => e === "radio-hls-media-recovery")).toHaveLength(Math.min(failures, 2));
    }
  });

  it("the volume is clamped, applied and stored", async () => {
    const t = setup();
    t.player.setVolume(3);
    expect(t.volume()).toBe(1);
    expect(t.deps.storage?.setItem).toHaveBeenCalledWith("radio.volume", "1");
  });
});
