import { MutationQueue } from "@/shared/mutation-queue";
import { LOCAL_KEYS, type LocalJsonStore } from "@/shared/store/local-keys";
import {
  itemTraits,
  musicItemKey,
  toSlimMusicItem,
  RepeatMode,
  type MusicItem,
  type SlimMusicItem,
} from "@/shared/music/records";

/**
 * The stored queue in the music sheet store (the sheet client's
 * `playQueueBridge`). `getAll` answers each song's full record where one is
 * stored.
 */
export interface StoredPlayQueue {
  getAll(): Promise<Array<MusicItem | SlimMusicItem>>;
  set(items: MusicItem[], fromSheetId?: string): Promise<unknown>;
  add(items: MusicItem[], index: number): Promise<unknown>;
  remove(items: Array<{ platform: string; id: string | number }>): Promise<unknown>;
  clear(): Promise<unknown>;
}

/** Read access to local storage's `player.currentMusic` (written by the player). */
export type CurrentMusicStorage = Pick<LocalJsonStore, "get" | "remove">;

export interface PlayQueueOptions {
  store: StoredPlayQueue;
  storage: CurrentMusicStorage;
  /** Receives every new short list (the player wires it to the play-queue atom). */
  publish?: (queue: readonly SlimMusicItem[]) => void;
  /** Random source in [0, 1) for the shuffle; tests pin it. */
  random?: () => number;
}

type ErrorListener = (error: Error) => void;

const keyOf = (item: { platform: string; id: string | number }): string => musicItemKey(item.platform, item.id);

/**
 * The list the player steps through, with shuffle order and the stored copy.
 *
 * Each change is applied in memory at once, published, and mirrored into the
 * stored queue through a serial mutation queue. When a store call fails the
 * pending calls are dropped, the list is reloaded from the store (which now
 * holds the truth on disk) and the failure is reported to `onError`
 * listeners, so an edit that did not reach the store is never lost silently.
 *
 * Every operation is linear in the queue's length; adding 10,000 songs is one
 * pass and one store call.
 */
export class PlayQueue {
  private slimList: SlimMusicItem[] = [];
  private readonly rawCache = new Map<string, MusicItem>();
  private readonly indexByKey = new Map<string, number>();
  private currentIndex = -1;
  private shuffleActive = false;
  private shuffleKeys: string[] = [];
  private shufflePosition = -1;
  private readonly mutations: MutationQueue;
  private readonly errorListeners = new Set<ErrorListener>();
  private readonly store: StoredPlayQueue;
  private readonly storage: CurrentMusicStorage;
  private readonly publishList: (queue: readonly SlimMusicItem[]) => void;
  private readonly random: () => number;

  constructor(options: PlayQueueOptions) {
    this.store = options.store;
    this.storage = options.storage;
    this.publishList = options.publish ?? (() => {});
    this.random = options.random ?? Math.random;
    this.mutations = new MutationQueue((error) => this.recover(error));
  }

  // ---- reading -------------------------------------------------------------

  get queue(): readonly SlimMusicItem[] {
    return this.slimList;
  }

  get isEmpty(): boolean {
    return this.slimList.length === 0;
  }

  get isShuffleActive(): boolean {
    return this.shuffleActive;
  }

  getCurrentIndex(): number {
    return this.currentIndex;
  }

  getCurrentMusic(): SlimMusicItem | null {
    return this.slimList[this.currentIndex] ?? null;
  }

  getRawItem(item: { platform: string; id: string | number }): MusicItem | null {
    return this.rawCache.get(keyOf(item)) ?? null;
  }

  findIndex(item: { platform: string; id: string | number } | null | undefined): number {
    if (!item) return -1;
    return this.indexByKey.get(keyOf(item)) ?? -1;
  }

  /** Resolves once every queued store call has run (tests, shutdown). */
  whenStored(): Promise<void> {
    return this.mutations.whenIdle();
  }

  onError(listener: ErrorListener): () => void {
    this.errorListeners.add(listener);
    return () => this.errorListeners.delete(listener);
  }

  // ---- setup ---------------------------------------------------------------

  /**
   * Reads the stored queue. A change made while it was being read (a song
   * started before a large library had loaded) is newer than it: the list in
   * memory stays, and the stored queue is brought to it.
   */
  async setup(): Promise<void> {
    const changes = this.mutations.enqueued;
    const stored = await this.store.getAll();
    if (this.mutations.enqueued !== changes) {
      const items = this.slimList.map((item) => this.rawCache.get(keyOf(item)) ?? item);
      this.mutations.enqueue(() => this.store.set(items as MusicItem[]));
      return;
    }
    const dropped = stored.filter((item) => !itemTraits(item).inLibrary);
    const kept = stored.filter((item) => itemTraits(item).inLibrary);
    this.cacheItems(kept);
    this.slimList = kept.map(toSlimMusicItem);
    if (dropped.length > 0) {
      const refs = dropped.map((item) => ({ platform: item.platform, id: item.id }));
      this.mutations.enqueue(() => this.store.remove(refs));
    }
    this.rebuildIndex();
    this.currentIndex = this.indexOfStoredCurrent();
    if (this.shuffleActive) this.regenerateShuffleOrder();
    this.publish();
  }

  private indexOfStoredCurrent(): number {
    const current = this.storage.get(LOCAL_KEYS.playerCurrentMusic) as MusicItem | null;
    if (!current || typeof current !== "object" || typeof current.platform !== "string") return -1;
    if (!itemTraits(current).inLibrary) {
      this.storage.remove(LOCAL_KEYS.playerCurrentMusic);
      return -1;
    }
    return this.findIndex(current);
  }

  // ---- changes -------------------------------------------------------------

  setQueue(items: MusicItem[], options: { playIndex?: number; fromSheetId?: string } = {}): void {
    this.rawCache.clear();
    this.cacheItems(items);
    this.slimList = items.map(toSlimMusicItem);
    this.rebuildIndex();
    const playIndex = options.playIndex;
    this.currentIndex =
      typeof playIndex === "number" && playIndex >= 0 && playIndex < this.slimList.length ? playIndex : -1;
    if (this.shuffleActive) this.regenerateShuffleOrder();
    this.publish();
    const copy = items.slice();
    this.mutations.enqueue(() => this.store.set(copy, options.fromSheetId));
  }

  addNext(items: MusicItem[]): void {
    const current = this.getCurrentMusic();
    const currentKey = current ? keyOf(current) : null;
    const adding = items.filter((item) => item && keyOf(item) !== currentKey);
    if (adding.length === 0) return;
    this.cacheItems(adding);
    const addingKeys = new Set(adding.map(keyOf));
    const kept = this.slimList.filter((item) => !addingKeys.has(keyOf(item)));
    const currentAt = currentKey === null ? -1 : kept.findIndex((item) => keyOf(item) === currentKey);
    const insertAt = currentAt + 1;
    this.slimList = kept.slice(0, insertAt).concat(adding.map(toSlimMusicItem), kept.slice(insertAt));
    this.rebuildIndex();
    this.currentIndex = currentAt;

    if (this.shuffleActive) {
      const order = this.shuffleKeys.filter((key) => !addingKeys.has(key));
      const position = currentKey === null ? -1 : order.indexOf(currentKey);
      order.splice(position + 1, 0, ...adding.map(keyOf));
      this.shuffleKeys = order;
      this.shufflePosition = position;
    }
    this.publish();
    const copy = adding.slice();
    this.mutations.enqueue(() => this.store.add(copy, insertAt));
  }

  append(items: MusicItem[]): void {
    const adding = items.filter(Boolean);
    if (adding.length === 0) return;
    this.cacheItems(adding);
    const start = this.slimList.length;
    for (const item of adding) this.slimList.push(toSlimMusicItem(item));
    for (let i = start; i < this.slimList.length; i += 1) this.indexByKey.set(keyOf(this.slimList[i]), i);
    if (this.shuffleActive) for (const item of adding) this.shuffleKeys.push(keyOf(item));
    this.publish();
    const copy = adding.slice();
    // The store clamps the index to its length: past the end means "last".
    this.mutations.enqueue(() => this.store.add(copy, Number.MAX_SAFE_INTEGER));
  }

  remove(items: MusicItem | SlimMusicItem | Array<MusicItem | SlimMusicItem>): void {
    const list = (Array.isArray(items) ? items : [items]).filter(Boolean);
    if (list.length === 0) return;
    const keys = new Set(list.map(keyOf));
    const current = this.getCurrentMusic();
    const currentKey = current ? keyOf(current) : null;
    for (const key of keys) this.rawCache.delete(key);
    this.slimList = this.slimList.filter((item) => !keys.has(keyOf(item)));
    this.rebuildIndex();
    this.currentIndex = currentKey === null || keys.has(currentKey) ? -1 : (this.indexByKey.get(currentKey) ?? -1);
    if (this.shuffleActive) {
      this.shuffleKeys = this.shuffleKeys.filter((key) => !keys.has(key));
      const nowCurrent = this.getCurrentMusic();
      this.shufflePosition = nowCurrent ? this.shuffleKeys.indexOf(keyOf(nowCurrent)) : -1;
    }
    this.publish();
    const refs = list.map((item) => ({ platform: item.platform, id: String(item.id) }));
    this.mutations.enqueue(() => this.store.remove(refs));
  }

  clear(): void {
    this.slimList = [];
    this.rawCache.clear();
    this.indexByKey.clear();
    this.shuffleKeys = [];
    this.shufflePosition = -1;
    this.currentIndex = -1;
    this.publish();
    this.mutations.enqueue(() => this.store.clear());
  }

  setCurrentIndex(index: number): void {
    this.currentIndex = index >= 0 && index < this.slimList.length ? index : -1;
    if (this.shuffleActive && this.currentIndex >= 0) {
      const at = this.shuffleKeys.indexOf(keyOf(this.slimList[this.currentIndex]));
      if (at >= 0) this.shufflePosition = at;
    }
  }

  // ---- stepping ------------------------------------------------------------

  getNextIndex(): number {
    return this.step(1);
  }

  getPrevIndex(): number {
    return this.step(-1);
  }

  private step(direction: 1 | -1): number {
    const length = this.slimList.length;
    if (length === 0) return -1;
    if (this.shuffleActive && this.shuffleKeys.length > 0) {
      const count = this.shuffleKeys.length;
      const position =
        this.shufflePosition < 0
          ? direction === 1
            ? 0
            : count - 1
          : (this.shufflePosition + direction + count) % count;
      return this.indexByKey.get(this.shuffleKeys[position]) ?? -1;
    }
    if (this.currentIndex < 0) return direction === 1 ? 0 : length - 1;
    return (this.currentIndex + direction + length) % length;
  }

  enterShuffle(): void {
    this.shuffleActive = true;
    this.regenerateShuffleOrder();
  }

  exitShuffle(): void {
    this.shuffleActive = false;
    this.shuffleKeys = [];
    this.shufflePosition = -1;
  }

  /** Fisher-Yates over every key but the current one, which goes first. */
  private regenerateShuffleOrder(): void {
    const current = this.getCurrentMusic();
    const currentKey = current ? keyOf(current) : null;
    const keys: string[] = [];
    const seen = new Set<string>();
    for (const item of this.slimList) {
      const key = keyOf(item);
      if (key === currentKey || seen.has(key)) continue;
      seen.add(key);
      keys.push(key);
    }
    for (let i = keys.length - 1; i >= 1; i -= 1) {
      const j = Math.floor(this.random() * (i + 1));
      [keys[i], keys[j]] = [keys[j], keys[i]];
    }
    if (currentKey !== null) keys.unshift(currentKey);
    this.shuffleKeys = keys;
    this.shufflePosition = currentKey !== null ? 0 : -1;
  }

  // ---- internals -----------------------------------------------------------

  private cacheItems(items: ReadonlyArray<MusicItem | SlimMusicItem>): void {
    for (const item of items) {
      if (item && item.$slim !== true) this.rawCache.set(keyOf(item), { ...(item as MusicItem), id: String(item.id) });
    }
  }

  private rebuildIndex(): void {
    this.indexByKey.clear();
    // A song queued twice is found at its later place.
    this.slimList.forEach((item, i) => this.indexByKey.set(keyOf(item), i));
  }

  private publish(): void {
    this.publishList(this.slimList);
  }

  /** After a failed store call: take the stored list again and say so. */
  private async recover(error: Error): Promise<void> {
    const current = this.getCurrentMusic();
    try {
      const kept = (await this.store.getAll()).filter((item) => itemTraits(item).inLibrary);
      this.cacheItems(kept);
      this.slimList = kept.map(toSlimMusicItem);
      this.rebuildIndex();
      this.currentIndex = current ? this.findIndex(current) : this.indexOfStoredCurrent();
      if (this.shuffleActive) this.regenerateShuffleOrder();
      this.publish();
    } catch (reloadError) {
      console.warn("[playQueue] reload after a failed store change failed:", reloadError);
    }
    console.warn("[playQueue] store change failed; queue reloaded from the store:", error);
    for (const listener of [...this.errorListeners]) {
      try {
        listener(error);
      } catch (listenerError) {
        console.error("[playQueue] error listener failed:", listenerError);
      }
    }
  }
}

/**
 * Keeps the queue's shuffle in step with the repeat mode: shuffle is on
 * exactly while the mode is "shuffle"; "loop" replays the current index and
 * leaves the order alone. Returns the mode it applied.
 */
export function applyRepeatMode(queue: PlayQueue, mode: RepeatMode): RepeatMode {
  if (mode === RepeatMode.Shuffle) {
    if (!queue.isShuffleActive) queue.enterShuffle();
  } else if (queue.isShuffleActive) {
    queue.exitShuffle();
  }
  return mode;
}
