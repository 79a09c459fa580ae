// The play queue over the real sheet store: the two features as the wiring joins them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { join } from "node:path";
import type { JsonFileStore } from "@/shared/store/json-file-store";
import { fileStore } from "@/testing/node-files";
import { makeTempDir } from "@/testing/temp-dir";
import { RepeatMode, nextRepeatMode, type MusicItem } from "@/shared/music/records";
import { MusicSheetStore, createPlayQueueBridge, defaultMusicSheetFile, type MusicSheetFile } from "@/features/library";
import { PlayQueue, applyRepeatMode, type StoredPlayQueue } from "@/features/player";
import { LOCAL_KEYS } from "@/shared/store/local-keys";

const song = (id: string | number, platform = "qq"): MusicItem => ({
  platform,
  id: id as string, // sources may hand numbers; the stores compare as text
  title: `t${id}`,
  artist: "a",
  album: "b",
  duration: 1,
  artwork: null,
  url: `http://x/${id}.mp3`,
});
const songs = (...ids: string[]) => ids.map((id) => song(id));

/** Local storage stand-in with the JSON rules of the page's `LocalJsonStorage`. */
class MemoryJsonStorage {
  readonly values = new Map<string, string>();
  get(key: string): unknown {
    const text = this.values.get(key);
    if (text === undefined) return null;
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  }
  set(key: string, value: unknown): void {
    this.values.set(key, JSON.stringify(value));
  }
  remove(key: string): void {
    this.values.delete(key);
  }
}

let dir: string;
let cleanup: () => Promise<void>;
let file: JsonFileStore<MusicSheetFile>;
let sheetStore: MusicSheetStore;
let storage: MemoryJsonStorage;
let published: Array<readonly unknown[]>;

function openQueue(store: StoredPlayQueue = createPlayQueueBridge(openSheetStore()), random = () => 0.5): PlayQueue {
  published = [];
  return new PlayQueue({ store, storage, publish: (list) => published.push(list), random });
}
function openSheetStore(): MusicSheetStore {
  file = fileStore(join(dir, "music-sheet.json"), () => defaultMusicSheetFile());
  sheetStore = new MusicSheetStore(file);
  return sheetStore;
}
const idsOf = (queue: PlayQueue) => queue.queue.map((m) => m.id);
const storedIds = async () => (await sheetStore.playQueueGetAll()).map((m) => m.id);

beforeEach(async () => {
  ({ dir, cleanup } = await makeTempDir());
  storage = new MemoryJsonStorage();
});
afterEach(async () => {
  sheetStore?.dispose();
  await cleanup();
});

describe("editing the queue", () => {
  type Step = (q: PlayQueue) => void;
  it.each<{ name: string; start: string[]; current: number; step: Step; list: string[]; currentAfter: number }>([
    {
      name: "addNext inserts after the current item",
      start: ["a", "b", "c"],
      current: 0,
      step: (q) => q.addNext(songs("x", "y")),
      list: ["a", "x", "y", "b", "c"],
      currentAfter: 0,
    },
    {
      name: "addNext with no current item inserts at the front",
      start: ["a", "b"],
      current: -1,
      step: (q) => q.addNext(songs("x")),
      list: ["x", "a", "b"],
      currentAfter: -1,
    },
    {
      name: "addNext of a later item moves it up",
      start: ["a", "b", "c", "d"],
      current: 1,
      step: (q) => q.addNext(songs("d")),
      list: ["a", "b", "d", "c"],
      currentAfter: 1,
    },
    {
      name: "addNext of an earlier item moves it behind the current one",
      start: ["a", "b", "c"],
      current: 2,
      step: (q) => q.addNext(songs("a")),
      list: ["b", "c", "a"],
      currentAfter: 1,
    },
    {
      name: "addNext of the current item does nothing",
      start: ["a", "b"],
      current: 1,
      step: (q) => q.addNext(songs("b")),
      list: ["a", "b"],
      currentAfter: 1,
    },
    {
      name: "append adds at the end",
      start: ["a"],
      current: 0,
      step: (q) => q.append(songs("b", "c")),
      list: ["a", "b", "c"],
      currentAfter: 0,
    },
    {
      name: "removing an earlier item keeps the current one",
      start: ["a", "b", "c"],
      current: 2,
      step: (q) => q.remove(song("a")),
      list: ["b", "c"],
      currentAfter: 1,
    },
    {
      name: "removing the current item leaves no current item",
      start: ["a", "b", "c"],
      current: 1,
      step: (q) => q.remove(songs("b")),
      list: ["a", "c"],
      currentAfter: -1,
    },
    {
      name: "clear empties everything",
      start: ["a", "b"],
      current: 1,
      step: (q) => q.clear(),
      list: [],
      currentAfter: -1,
    },
  ])("$name", async ({ start, current, step, list, currentAfter }) => {
    const queue = openQueue();
    queue.setQueue(songs(...start), { playIndex: current });
    step(queue);
    expect(idsOf(queue)).toEqual(list);
    expect(queue.getCurrentIndex()).toBe(currentAfter);
    expect(published.at(-1)).toBe(queue.queue);
    await queue.whenStored();
    expect(await storedIds()).toEqual(list);
  });

  it("keeps full items for resolution and finds items by id as text", () => {
    const queue = openQueue();
    queue.setQueue([song(7), { ...song(8), $slim: true }]);
    expect(queue.getRawItem({ platform: "qq", id: "7" })).toMatchObject({ id: "7", url: "http://x/7.mp3" });
    expect(queue.getRawItem({ platform: "qq", id: 8 })).toBeNull();
    expect(queue.findIndex({ platform: "qq", id: 8 })).toBe(1);
    expect(queue.queue[0]).toEqual({
      platform: "qq",
      id: "7",
      title: "t7",
      artist: "a",
      album: "b",
      duration: 1,
      artwork: null,
      $slim: true,
    });
  });
});

describe("stepping", () => {
  it.each([
    { name: "next wraps at the end", list: ["a", "b", "c"], current: 2, next: 0, prev: 1 },
    { name: "previous wraps at the start", list: ["a", "b", "c"], current: 0, next: 1, prev: 2 },
    { name: "from no current item next is the first", list: ["a", "b"], current: -1, next: 0, prev: 1 },
    { name: "an empty queue has no next", list: [], current: -1, next: -1, prev: -1 },
  ])("$name", ({ list, current, next, prev }) => {
    const queue = openQueue();
    queue.setQueue(songs(...list), { playIndex: current });
    expect([queue.getNextIndex(), queue.getPrevIndex()]).toEqual([next, prev]);
  });
});

describe("shuffle and repeat", () => {
  it("the repeat button cycles queue-repeat, shuffle, loop and shuffle follows it", () => {
    const queue = openQueue();
    queue.setQueue(songs("a", "b", "c"), { playIndex: 0 });
    const seen: Array<[RepeatMode, boolean]> = [];
    let mode: RepeatMode = RepeatMode.Queue;
    for (let i = 0; i < 3; i += 1) {
      mode = applyRepeatMode(queue, nextRepeatMode(mode));
      seen.push([mode, queue.isShuffleActive]);
    }
    expect(seen).toEqual([
      ["shuffle", true],
      ["loop", false],
      ["queue-repeat", false],
    ]);
  });

  it.each([0, 0.3, 0.99])("keeps the current item first and never steps to it next (random %s)", (r) => {
    const queue = openQueue(undefined, () => r);
    queue.setQueue(songs("a", "b", "c", "d", "e"), { playIndex: 2 });
    queue.enterShuffle();
    const visited: string[] = [];
    for (let i = 0; i < 5; i += 1) {
      const next = queue.getNextIndex();
      visited.push(queue.queue[next].id);
      queue.setCurrentIndex(next);
    }
    expect(visited[0]).not.toBe("c");
    expect(visited.at(-1)).toBe("c"); // a full round comes back to the start
    expect(new Set(visited).size).toBe(5);
  });

  it("addNext in shuffle mode plays the new items right after the current one", () => {
    const queue = openQueue(undefined, () => 0.1);
    queue.setQueue(songs("a", "b", "c", "d"), { playIndex: 1 });
    queue.enterShuffle();
    queue.addNext(songs("x", "d"));
    const first = queue.getNextIndex();
    queue.setCurrentIndex(first);
    const second = queue.getNextIndex();
    expect([queue.queue[first].id, queue.queue[second].id]).toEqual(["x", "d"]);
  });

  it("a single song shuffles onto itself", () => {
    const queue = openQueue();
    queue.setQueue(songs("a"), { playIndex: 0 });
    queue.enterShuffle();
    expect(queue.getNextIndex()).toBe(0);
  });
});

describe("restart and store failures", () => {
  it("restores the stored queue with its full records and the current song after a restart, without radio stations", async () => {
    const first = openQueue();
    first.setQueue([song("a"), song("r", "radio-browser"), song("b")], { playIndex: 2 });
    await first.whenStored();
    storage.set(LOCAL_KEYS.playerCurrentMusic, song("b"));
    await file.flushPending();
    sheetStore.dispose();

    const second = openQueue();
    await second.setup();
    expect(idsOf(second)).toEqual(["a", "b"]);
    expect(second.getRawItem({ platform: "qq", id: "a" })).toMatchObject({ id: "a", url: "http://x/a.mp3" });
    expect(second.getCurrentIndex()).toBe(1);
    await second.whenStored();
    expect(await storedIds()).toEqual(["a", "b"]); // the station left the store too
  });

  it("drops a radio item remembered as current", async () => {
    storage.set(LOCAL_KEYS.playerCurrentMusic, song("r", "radio-domestic"));
    const queue = openQueue();
    await queue.setup();
    expect(queue.getCurrentIndex()).toBe(-1);
    expect(storage.get(LOCAL_KEYS.playerCurrentMusic)).toBeNull();
  });

  it("a failed store change drops the changes queued behind it, reloads from the store and reports", async () => {
    const bridge = createPlayQueueBridge(openSheetStore());
    let failNextAdd = false;
    // The real store with one injected fault: the next add is refused.
    const faulty: StoredPlayQueue = {
      ...bridge,
      add: (items, index) =>
        failNextAdd ? ((failNextAdd = false), Promise.reject(new Error("disk full"))) : bridge.add(items, index),
    };
    const queue = openQueue(faulty);
    const errors: Error[] = [];
    queue.onError((e) => errors.push(e));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});

    queue.setQueue(songs("a", "b"), { playIndex: 0 });
    failNextAdd = true;
    queue.append(songs("c")); // fails in the store
    queue.remove(song("a")); // queued behind the failure: dropped
    expect(idsOf(queue)).toEqual(["b", "c"]);
    await queue.whenStored();

    expect(errors.map((e) => e.message)).toEqual(["disk full"]);
    expect(idsOf(queue)).toEqual(["a", "b"]); // what the store holds
    expect(queue.getCurrentIndex()).toBe(-1); // "a" was removed in memory before the reload
    expect(published.at(-1)).toBe(queue.queue);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();

    queue.append(songs("d")); // the next change starts afresh
    await queue.whenStored();
    expect(await storedIds()).toEqual(["a", "b", "d"]);
  });
});
