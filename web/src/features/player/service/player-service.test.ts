// The player over a scripted engine and scripted sources: what it does after
// failures, with a missing quality, at restart, and with the other windows'
// commands. The engine's own behaviour is tested against a real browser in
// audio/; here it only answers "plays" or "fails" per address.
import type { SettingKey, SettingsMap } from "@/shared/config/settings-schema.generated";
import EventEmitter from "eventemitter3";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PlayerState, RepeatMode, type MusicItem, type Quality } from "@/shared/music/records";
import type { AudioController } from "../audio/audio-controller";
import { PlaybackError, type MediaSource } from "../audio/playback-types";
import type { StoredPlayQueue } from "../queue/play-queue";
import {
  currentMusicAtom,
  playerStateAtom,
  playerStore,
  progressAtom,
  qualityAtom,
  repeatModeAtom,
  speedAtom,
  volumeAtom,
} from "./player-atoms";
import type { MediaSourceRequest, PlayerSeams } from "./player-seams";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { PlayerService } from "./player-service";
import { createThrottle, publishAppState, type AppStateTransport } from "./publish-app-state";

class ScriptedEngine extends EventEmitter {
  readonly element = {} as HTMLAudioElement;
  playerState = PlayerState.None;
  source: MediaSource | null = null;
  plays: string[] = [];
  loads: string[] = [];
  volume = 1;
  get hasSource() {
    return this.source !== null;
  }
  private setState(state: PlayerState) {
    if (state === this.playerState) return;
    this.playerState = state;
    this.emit("stateChange", state);
  }
  logPlayback() {}
  prepareTrack() {
    this.source = null;
    this.setState(PlayerState.None);
  }
  setTrackSource(media: MediaSource) {
    this.source = media;
    this.loads.push(media.url);
  }
  async playUntilProgress() {
    const url = this.source?.url ?? "";
    this.plays.push(url);
    if (!url.includes("ok")) throw new PlaybackError("media", { kind: "media-error", code: 4 });
    this.setState(PlayerState.Playing);
    this.emit("progressed");
  }
  pause() {
    this.setState(PlayerState.Paused);
  }
  seeks: number[] = [];
  seekTo(seconds: number) {
    this.seeks.push(seconds);
  }
  setVolume(v: number) {
    this.volume = Math.min(1, Math.max(0, v));
    this.emit("volumeChange", this.volume);
  }
  setSpeed(rate: number) {
    this.emit("speedChange", rate);
  }
  clearSource() {
    this.source = null;
    this.setState(PlayerState.Paused);
  }
  reset() {
    this.source = null;
    this.setState(PlayerState.None);
  }
  async setSinkId() {}
}

class MemoryStorage {
  readonly values = new Map<string, string>();
  get(key: string) {
    const text = this.values.get(key);
    return text === undefined ? null : JSON.parse(text);
  }
  set(key: string, value: unknown) {
    this.values.set(key, JSON.stringify(value));
  }
  remove(key: string) {
    this.values.delete(key);
  }
}

const memoryQueueStore = (): StoredPlayQueue => {
  let items: MusicItem[] = [];
  return {
    getAll: async () => items.map((i) => ({ ...i, $slim: true as const })),
    set: async (list) => void (items = list.slice()),
    add: async (list, index) => void items.splice(index, 0, ...list),
    remove: async () => {},
    clear: async () => void (items = []),
  };
};

const song = (id: string, extra: Partial<MusicItem> = {}): MusicItem => ({
  platform: "qq",
  id,
  title: `t${id}`,
  artist: "a",
  album: "b",
  duration: 100,
  artwork: null,
  ...extra,
});

/** A script that answers per song: an address (containing "ok" when it plays) at a quality. */
function scriptedPlugins(answer: (request: MediaSourceRequest) => { url: string; quality?: Quality } | null) {
  const requests: MediaSourceRequest[] = [];
  const plugin = { hash: "h-qq", platform: "qq", supportedMethod: ["getMediaSource"] };
  return {
    requests,
    seam: {
      getPluginByPlatform: () => plugin,
      getSortedSupportedPlugin: () => [plugin],
      async getMediaSource(request: MediaSourceRequest) {
        requests.push(request);
        request.onPluginAttempt?.(request.hash);
        return answer(request);
      },
      rematchOnSource: async () => null,
      getMusicInfo: async () => null,
      classifyFailure: () => ({ code: "script-error" }),
    },
  };
}

let engine: ScriptedEngine;
let storage: MemoryStorage;
let settings: Record<string, unknown>;
let toasts: string[];

function makePlayer(seams: PlayerSeams, queueStore = memoryQueueStore()): PlayerService {
  return new PlayerService({
    engine: engine as unknown as AudioController,
    queueStore,
    storage,
    settings: { get: <K extends SettingKey>(key: K) => settings[key] as SettingsMap[K], onChange: () => () => {} },
    seams: { toast: (key) => toasts.push(key), ...seams },
    appVersion: () => "test",
  });
}

beforeEach(() => {
  engine = new ScriptedEngine();
  storage = new MemoryStorage();
  settings = {};
  toasts = [];
  for (const a of [
    currentMusicAtom,
    playerStateAtom,
    repeatModeAtom,
    qualityAtom,
    progressAtom,
    volumeAtom,
    speedAtom,
  ] as const) {
    playerStore.set(a as never, (a.init ?? null) as never);
  }
});

describe("after a failure", () => {
  it.each([
    { policy: "retry_with_source", queue: 5, skips: 2, toast: "playback.source_unavailable" },
    { policy: "skip", queue: 5, skips: 2, toast: "playback.source_unavailable" },
    { policy: "pause", queue: 5, skips: 0, toast: "playback.source_unavailable" },
    { policy: "retry_with_source", queue: 1, skips: 0, toast: "playback.source_unavailable" },
  ])(
    "$policy with a queue of $queue: $skips skips, then a stop with a toast",
    async ({ policy, queue, skips, toast }) => {
      settings["playMusic.playError"] = policy;
      const plugins = scriptedPlugins(() => null);
      const player = makePlayer({ plugins: plugins.seam });
      await player.setup();
      const songs = Array.from({ length: queue }, (_, i) => song(String(i)));
      await player.playMusicWithReplaceQueue(songs);
      expect(plugins.requests.map((r) => r.musicItem.id)).toEqual(songs.slice(0, skips + 1).map((s) => s.id));
      expect(toasts).toEqual([toast]);
      expect(playerStore.get(playerStateAtom)).toBe(PlayerState.Paused);
      expect(playerStore.get(currentMusicAtom)?.id).toBe(String(skips));
    },
  );

  it("confirmed progress resets the count of consecutive errors", async () => {
    const plugins = scriptedPlugins((r) => ({ url: r.musicItem.id === "2" ? "http://x/ok" : "http://x/bad" }));
    const player = makePlayer({ plugins: plugins.seam });
    await player.setup();
    // 0, 1 fail and skip; 2 plays and resets; 3, 4 fail and skip; 0 would be the third.
    await player.playMusicWithReplaceQueue(["0", "1", "2", "3", "4"].map((id) => song(id)));
    expect(playerStore.get(currentMusicAtom)?.id).toBe("2");
    await player.skipToNext();
    expect(plugins.requests.map((r) => r.musicItem.id)).toEqual(["0", "1", "2", "3", "4", "0"]);
    expect(toasts).toEqual(["playback.source_unavailable"]);
  });
});

describe("starting a track", () => {
  it("gives the element its address before the track's state is stored and its history written", async () => {
    const order: string[] = [];
    const plugins = scriptedPlugins(() => ({ url: "http://x/ok" }));
    const player = makePlayer({
      plugins: plugins.seam,
      history: { addRecentlyPlayed: async () => void order.push("history") },
    });
    await player.setup();
    const load = engine.setTrackSource.bind(engine);
    engine.setTrackSource = (media) => {
      order.push("address");
      load(media);
    };
    const set = storage.set.bind(storage);
    storage.set = (key, value) => {
      order.push(`store ${key}`);
      set(key, value);
    };
    const remove = storage.remove.bind(storage);
    storage.remove = (key) => {
      order.push(`remove ${key}`);
      remove(key);
    };
    await player.playMusic(song("1"));
    const address = order.indexOf("address");
    expect(address).toBeGreaterThanOrEqual(0);
    for (const step of [`store ${LOCAL_KEYS.playerCurrentMusic}`, `remove ${LOCAL_KEYS.playerProgress}`, "history"])
      expect(order.indexOf(step), step).toBeGreaterThan(address);
    expect(storage.get(LOCAL_KEYS.playerCurrentMusic)).toMatchObject({ id: "1" });
  });

  it("stores the new track also when it finds no address", async () => {
    settings["playMusic.playError"] = "pause";
    const player = makePlayer({ plugins: scriptedPlugins(() => null).seam });
    await player.setup();
    await player.playMusic(song("7"));
    expect(engine.loads).toEqual([]);
    expect(storage.get(LOCAL_KEYS.playerCurrentMusic)).toMatchObject({ id: "7" });
  });
});

describe("a missing quality", () => {
  it.each([
    { setting: "lower", order: ["low", "standard", "high", "super"], plays: true },
    { setting: "skip", order: ["high"], plays: false },
  ])(
    "with whenQualityMissing $setting a script answering a lower quality plays: $plays",
    async ({ setting, order, plays }) => {
      settings["playMusic.whenQualityMissing"] = setting;
      settings["playMusic.playError"] = "pause";
      storage.set(LOCAL_KEYS.playerQuality, "high");
      const plugins = scriptedPlugins(() => ({ url: "http://x/ok", quality: "low" }));
      const player = makePlayer({ plugins: plugins.seam });
      await player.setup();
      await player.playMusicWithReplaceQueue([song("1")]);
      expect(plugins.requests[0].qualityOrder).toEqual(order);
      expect(engine.plays).toEqual(plays ? ["http://x/ok"] : []);
      expect(playerStore.get(qualityAtom)).toBe(plays ? "low" : "high");
      expect(toasts).toEqual(plays ? [] : ["playback.source_unavailable"]);
    },
  );
});

describe("quality switch", () => {
  it("answers true for the current quality without a request, and rolls back to the old source when the new one fails", async () => {
    const plugins = scriptedPlugins((r) => ({
      url: r.quality === "super" ? "http://x/fails" : "http://x/ok-std",
      quality: r.quality,
    }));
    const player = makePlayer({ plugins: plugins.seam });
    await player.setup();
    await player.playMusicWithReplaceQueue([song("1")]);
    const before = plugins.requests.length;
    expect(await player.setQuality("standard")).toBe(true);
    expect(plugins.requests.length).toBe(before);

    const switched = await player.setQuality("super");
    expect(switched).toBe(false);
    expect(engine.plays).toEqual(["http://x/ok-std", "http://x/fails", "http://x/ok-std"]);
    expect(playerStore.get(qualityAtom)).toBe("standard");
    expect(playerStore.get(playerStateAtom)).toBe(PlayerState.Playing);
  });

  it("while paused loads the new source without playing it", async () => {
    const plugins = scriptedPlugins((r) => ({ url: `http://x/ok-${r.quality}`, quality: r.quality }));
    const player = makePlayer({ plugins: plugins.seam });
    await player.setup();
    await player.playMusicWithReplaceQueue([song("1")]);
    player.pause();
    expect(await player.setQuality("high")).toBe(true);
    expect(engine.loads.at(-1)).toBe("http://x/ok-high");
    expect(engine.plays).toEqual(["http://x/ok-standard"]);
    expect(storage.get(LOCAL_KEYS.playerQuality)).toBe("high");
  });
});

describe("the record resolved", () => {
  it.each([
    { handed: "a full record", slim: false, resolvedExtra: "handed", lookups: 0 },
    { handed: "a list form", slim: true, resolvedExtra: "stored", lookups: 1 },
  ])("$handed is resolved as the $resolvedExtra record", async ({ slim, resolvedExtra, lookups }) => {
    const plugins = scriptedPlugins(() => ({ url: "http://x/ok" }));
    let looked = 0;
    const sheets = {
      getRawMusicItem: async () => {
        looked += 1;
        return song("1", { extra: "stored" });
      },
    };
    const player = makePlayer({ plugins: plugins.seam, sheets });
    await player.setup();
    const handed = slim ? { ...song("1"), $slim: true } : song("1", { extra: "handed" });
    await player.playMusicWithReplaceQueue([handed]);
    expect(plugins.requests.map((r) => r.musicItem.extra)).toEqual([resolvedExtra]);
    expect(looked).toBe(lookups);
  });
});

describe("the public-target policy", () => {
  // Everything but this computer's own files (the built-in local source and
  // the download records) comes from outside: the engine is told to hold it
  // to public addresses, whatever the source's answer says of itself.
  const local = { hash: "本地", platform: "本地", supportedMethod: ["getMediaSource"] };
  it.each([
    {
      name: "a script's address",
      item: song("1"),
      seams: () => ({ plugins: scriptedPlugins(() => ({ url: "http://127.0.0.1:9/ok.mp3" })).seam }),
      publicOnly: true,
    },
    {
      name: "a script that calls its own address local",
      item: song("1"),
      seams: () => ({
        plugins: scriptedPlugins(() => ({ url: "http://10.0.0.1/ok.mp3", publicOnly: false }) as never).seam,
      }),
      publicOnly: true,
    },
    {
      name: "the account's address",
      item: song("1", { platform: "wy" }),
      seams: () => ({ account: { getMusicUrl: async () => ({ url: "http://[::1]/ok.mp3" }) } }),
      publicOnly: true,
    },
    {
      name: "the built-in local source",
      item: song("1", { platform: "本地" }),
      seams: () => {
        const { seam } = scriptedPlugins(() => ({ url: "asset://localhost/%2Fmusic%2Fok.mp3" }));
        return { plugins: { ...seam, getPluginByPlatform: () => local, getSortedSupportedPlugin: () => [local] } };
      },
      publicOnly: false,
    },
    {
      name: "a downloaded file",
      item: song("1"),
      seams: () => ({
        downloads: {
          isDownloaded: async () => ({ path: "/d/ok.mp3", quality: "standard" as const }),
          removeDownload: async () => {},
        },
        files: { isFile: async () => true, pathToAssetUrl: (p: string) => `asset://localhost${p}` },
      }),
      publicOnly: false,
    },
  ])("$name: publicOnly $publicOnly", async ({ item, seams, publicOnly }) => {
    const player = makePlayer(seams());
    await player.setup();
    await player.playMusicWithReplaceQueue([item]);
    expect(engine.source?.url).toContain("ok");
    expect(engine.source?.publicOnly === true).toBe(publicOnly);
  });
});

describe("restart", () => {
  it("restores song, position, volume, speed, repeat and quality, and loads the source without playing", async () => {
    Object.entries({
      [LOCAL_KEYS.playerCurrentMusic]: song("7"),
      [LOCAL_KEYS.playerProgress]: 42,
      [LOCAL_KEYS.playerVolume]: 0.4,
      [LOCAL_KEYS.playerSpeed]: 1.5,
      [LOCAL_KEYS.playerRepeatMode]: "loop",
      [LOCAL_KEYS.playerQuality]: "high",
    }).forEach(([key, value]) => storage.set(key, value));
    const plugins = scriptedPlugins((r) => ({ url: "http://x/ok", quality: r.quality }));
    const player = makePlayer({ plugins: plugins.seam });
    await player.setup();
    await vi.waitFor(() => expect(engine.loads).toEqual(["http://x/ok"]));
    expect(engine.plays).toEqual([]);
    expect(playerStore.get(currentMusicAtom)?.id).toBe("7");
    expect(playerStore.get(progressAtom)).toEqual({ currentTime: 42, duration: 100 });
    expect([
      playerStore.get(volumeAtom),
      playerStore.get(speedAtom),
      playerStore.get(repeatModeAtom),
      playerStore.get(qualityAtom),
    ]).toEqual([0.4, 1.5, "loop", "high"]);
    await player.resume();
    expect(engine.plays).toEqual(["http://x/ok"]);
    expect(plugins.requests).toHaveLength(1); // the restored source is reused
  });
});

describe("a song started while the stored queue is still being read", () => {
  it("keeps playing with its own queue; the saved song is not restored over it and the store follows", async () => {
    storage.set(LOCAL_KEYS.playerCurrentMusic, song("7"));
    const stored = memoryQueueStore();
    await stored.set([song("7"), song("8")]);
    let release!: () => void;
    const reading = new Promise<void>((resolve) => (release = resolve));
    const queueStore = { ...stored, getAll: () => reading.then(() => stored.getAll()) };
    const plugins = scriptedPlugins((r) => ({ url: `http://x/ok-${r.musicItem.id}` }));
    const player = makePlayer({ plugins: plugins.seam }, queueStore);
    const setup = player.setup();
    await player.playMusic(song("1"));
    release();
    await setup;
    await player.playQueue.whenStored();
    expect(playerStore.get(currentMusicAtom)?.id).toBe("1");
    expect(engine.loads).toEqual(["http://x/ok-1"]);
    expect(player.playQueue.queue.map((m) => m.id)).toEqual(["1"]);
    expect((await stored.getAll()).map((m) => m.id)).toEqual(["1"]);
  });
});

describe("commands from the other windows", () => {
  function transport() {
    const handlers = new Map<string, (data: unknown, from: string) => void>();
    const sent: Array<Record<string, unknown>> = [];
    const t: AppStateTransport = {
      syncAppState: (s) => void sent.push(s),
      setSnapshotProvider: () => {},
      onCommand: (c, h) => void handlers.set(c, h),
    };
    return { t, sent, send: (c: string, data: unknown, from = "lyric") => handlers.get(c)?.(data, from) };
  }

  it.each([
    { command: "set-repeat-mode", data: "loop", from: "minimode", mode: "loop" },
    { command: "set-repeat-mode", data: "everything", from: "lyric", mode: "queue-repeat" },
    { command: "set-repeat-mode", data: 2, from: "lyric", mode: "queue-repeat" },
    { command: "set-repeat-mode", data: "shuffle", from: "some-frame", mode: "queue-repeat" },
  ])("set-repeat-mode $data from $from gives $mode", async ({ command, data, from, mode }) => {
    const player = makePlayer({});
    await player.setup();
    const bus = transport();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    publishAppState({ player, transport: bus.t, currentItem: () => null });
    bus.send(command, data, from);
    expect(playerStore.get(repeatModeAtom)).toBe(mode);
    warn.mockRestore();
  });

  it.each([
    { command: "volume-up", start: 0.98, data: undefined, volume: 1 },
    { command: "volume-down", start: 0.02, data: undefined, volume: 0 },
    { command: "volume-up", start: 0.5, data: { by: 1 }, volume: 0.5 },
  ])("$command at $start gives $volume", async ({ command, start, data, volume }) => {
    const player = makePlayer({});
    await player.setup();
    player.setVolume(start);
    const bus = transport();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    publishAppState({ player, transport: bus.t, currentItem: () => null });
    bus.send(command, data);
    expect(playerStore.get(volumeAtom)).toBeCloseTo(volume, 6);
    warn.mockRestore();
  });
});

describe("publication throttle", () => {
  afterEach(() => vi.useRealTimers());
  it("two changes within a second: the first at once, the second after the rest of the second", () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    const send = createThrottle(1_000, (v: number) => sent.push(v));
    send(1);
    vi.advanceTimersByTime(300);
    send(2);
    send(3);
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(699);
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([1, 3]);
    vi.advanceTimersByTime(2_000);
    send(4);
    expect(sent).toEqual([1, 3, 4]);
  });
});

describe("removing the current item", () => {
  it("the last of the queue plays the new last item", async () => {
    const plugins = scriptedPlugins((r) => ({ url: `http://x/ok-${r.musicItem.id}` }));
    const player = makePlayer({ plugins: plugins.seam });
    await player.setup();
    await player.playMusicWithReplaceQueue([song("a"), song("b"), song("c")], { startItem: song("c") });
    await player.removeMusic(song("c"));
    expect(playerStore.get(currentMusicAtom)?.id).toBe("b");
    expect(engine.plays.at(-1)).toBe("http://x/ok-b");
  });
});

describe("a station", () => {
  const station = (id: string): MusicItem => ({
    platform: "radio-browser",
    id,
    title: `station ${id}`,
    artist: "",
    album: "",
    duration: null,
    artwork: null,
  });
  const radio = (url: string | null) => ({ resolveStationStreams: async () => (url ? [{ url }] : []) });
  const lyricCalls: string[] = [];
  const lyrics = {
    fetchLyric: () => void lyricCalls.push("fetch"),
    reset: () => void lyricCalls.push("reset"),
    updatePosition: () => {},
    getLyricOffset: () => 0,
    setLyricOffset: () => {},
    refreshLyric: () => {},
  };
  beforeEach(() => void (lyricCalls.length = 0));

  it("plays its stream live: no script or history, no lyric, and seek, speed, quality and its end leave it be", async () => {
    const plugins = scriptedPlugins(() => ({ url: "http://x/ok-song" }));
    const history: string[] = [];
    const player = makePlayer({
      plugins: plugins.seam,
      radio: radio("http://x/ok-live"),
      lyrics,
      history: { addRecentlyPlayed: async (item) => void history.push(item.id) },
    });
    await player.setup();
    await player.playMusicWithReplaceQueue([station("s1"), song("2")]);
    expect(engine.plays).toEqual(["http://x/ok-live"]);
    expect([plugins.requests, history, [...new Set(lyricCalls)]]).toEqual([[], [], ["reset"]]);

    player.seekTo(30);
    player.setSpeed(2);
    expect(await player.setQuality("high")).toBe(false);
    expect(engine.seeks).toEqual([]);
    expect(playerStore.get(speedAtom)).toBe(1);
    expect(storage.get(LOCAL_KEYS.playerSpeed)).toBeNull();

    engine.emit("ended");
    await vi.waitFor(() => expect(playerStore.get(playerStateAtom)).toBe(PlayerState.Paused));
    expect(engine.plays).toHaveLength(1);
    expect(playerStore.get(currentMusicAtom)?.id).toBe("s1");
  });

  it.each(["retry_with_source", "skip"])(
    "that fails stops with its notice under %s, without other scripts or a skip",
    async (policy) => {
      settings["playMusic.playError"] = policy;
      const plugins = scriptedPlugins(() => ({ url: "http://x/ok-song" }));
      const player = makePlayer({ plugins: plugins.seam, radio: radio(null) });
      await player.setup();
      await player.playMusicWithReplaceQueue([station("s1"), song("2"), song("3")]);
      expect(toasts).toEqual(["radio.play_failed"]);
      expect(plugins.requests).toEqual([]);
      expect(playerStore.get(currentMusicAtom)?.id).toBe("s1");
      expect(playerStore.get(playerStateAtom)).toBe(PlayerState.Paused);
    },
  );

  it("is dropped at restart from the stored queue and as the saved item", async () => {
    storage.set(LOCAL_KEYS.playerCurrentMusic, station("s1"));
    const queueStore = memoryQueueStore();
    await queueStore.set([song("1"), station("s1")]);
    const removed: unknown[] = [];
    queueStore.remove = async (items) => void removed.push(...items);
    const player = makePlayer({ radio: radio("http://x/ok-live") }, queueStore);
    await player.setup();
    expect(player.getPlayQueue().map((item) => item.id)).toEqual(["1"]);
    await vi.waitFor(() => expect(removed).toEqual([{ platform: "radio-browser", id: "s1" }]));
    expect(playerStore.get(currentMusicAtom)).toBeNull();
    expect(storage.get(LOCAL_KEYS.playerCurrentMusic)).toBeNull();
    expect(engine.loads).toEqual([]);
  });
});
