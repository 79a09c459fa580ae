import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { LyricManager, type LyricManagerDeps, type LyricSource } from "./lyric-manager";

const song = (id: string, platform = "qq"): MusicItem => ({
  platform,
  id,
  title: `T${id}`,
  artist: "",
  album: "",
  duration: 100,
  artwork: null,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(overrides: Partial<LyricManagerDeps> = {}) {
  let time = 0;
  const writes: unknown[] = [];
  const deps: LyricManagerDeps = {
    readMeta: async () => null,
    writeMeta: async (item, patch) => void writes.push([item, patch]),
    getLyric: async () => ({ rawLrc: "[00:01.00]A\n[00:02.00]B\n[00:03.00]C" }),
    currentTime: () => time,
    ...overrides,
  };
  const manager = new LyricManager(deps);
  const store = { lyric: () => manager.getState(), associated: () => manager.getAssociatedLyric() };
  return { manager, store, writes, setTime: (t: number) => (time = t) };
}

describe("LyricManager", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("publishes the lyric with the line of the current time and the stored offset", async () => {
    const { manager, store, setTime } = setup({
      readMeta: async () => ({ lyricOffset: 1, associatedLyric: { musicItem: song("L", "kw") } }),
    });
    setTime(1.5);
    await manager.fetchLyric(song("1"));
    expect(store.lyric()?.currentLrc?.lrc).toBe("B");
    expect(store.associated()?.id).toBe("L");
    expect(manager.getUserOffset()).toBe(1);
  });

  it("lets only the newer of two overlapping loads land", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<LyricSource>>>();
    const { manager, store } = setup({
      getLyric: (item) => {
        const d = deferred<LyricSource>();
        answers.set(item.id, d);
        return d.promise;
      },
    });
    const a = manager.fetchLyric(song("A"));
    await vi.waitFor(() => expect(answers.has("A")).toBe(true));
    const b = manager.fetchLyric(song("B"));
    await vi.waitFor(() => expect(answers.has("B")).toBe(true));
    answers.get("B")!.resolve({ rawLrc: "[00:00.00]from B" });
    await b;
    answers.get("A")!.resolve({ rawLrc: "[00:00.00]from A" });
    await a;
    expect(store.lyric()?.parser.getLyricItems()[0].lrc).toBe("from B");
    expect(store.lyric()?.parser.musicItem?.id).toBe("B");
  });

  it("publishes null for no lyric and for a failing lookup", async () => {
    const { manager, store } = setup({ getLyric: async () => ({}) });
    await manager.fetchLyric(song("1"));
    expect(store.lyric()).toBeNull();
    const failing = setup({ getLyric: async () => Promise.reject(new Error("down")) });
    await failing.manager.fetchLyric(song("1"));
    expect(failing.store.lyric()).toBeNull();
  });

  it("asks the account for a NetEase track without lyric, when an account is there", async () => {
    const accountLyric = vi.fn(async () => ({ rawLrc: "[00:00.00]账号歌词" }));
    const { manager, store } = setup({ getLyric: async () => null, accountLyric });
    await manager.fetchLyric(song("9", "wy"));
    expect(accountLyric).toHaveBeenCalledWith("9");
    expect(store.lyric()?.currentLrc?.lrc).toBe("账号歌词");
  });

  it("changes the atom once per line, not per time update", async () => {
    const { manager, store } = setup();
    await manager.fetchLyric(song("1"));
    const seen: Array<string | undefined> = [];
    manager.onStateChange((state) => seen.push(state?.currentLrc?.lrc));
    for (const t of [0.5, 1, 1.2, 1.9, 2, 2.5, 3.1]) manager.updatePosition(t);
    expect(seen).toEqual(["A", "B", "C"]);
  });

  it("saves the user offset once, 500 ms after the last change, and 0 as a deletion", async () => {
    const { manager, store, writes, setTime } = setup();
    await manager.fetchLyric(song("1"));
    setTime(1.5);
    manager.setUserOffset(0.5);
    expect(store.lyric()?.currentLrc?.lrc).toBe("B");
    manager.setUserOffset(1);
    manager.setUserOffset(1.5);
    vi.advanceTimersByTime(499);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes).toEqual([[{ platform: "qq", id: "1" }, { lyricOffset: 1.5 }]]);
    manager.setUserOffset(0);
    vi.advanceTimersByTime(500);
    expect(writes[1]).toEqual([{ platform: "qq", id: "1" }, { lyricOffset: null }]);
  });

  it("drops a pending offset save when the track changed meanwhile", async () => {
    const { manager, writes } = setup();
    await manager.fetchLyric(song("1"));
    manager.setUserOffset(2);
    await manager.fetchLyric(song("2"));
    vi.advanceTimersByTime(1000);
    expect(writes).toEqual([]);
  });

  it("reset clears the lyric, the link and the offset", async () => {
    const { manager, store } = setup({
      readMeta: async () => ({ lyricOffset: 2, associatedLyric: { musicItem: song("L") } }),
    });
    await manager.fetchLyric(song("1"));
    manager.reset();
    expect(store.lyric()).toBeNull();
    expect(store.associated()).toBeNull();
    expect(manager.getUserOffset()).toBe(0);
    manager.updatePosition(5);
    expect(store.lyric()).toBeNull();
  });
});
