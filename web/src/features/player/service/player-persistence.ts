// What the player keeps across restarts in local storage: the last track and
// its position, volume, speed, repeat mode and quality. The base of the
// player service (playback-task.ts builds on it, player-service.ts on that).
import { QUALITY_ORDER, RepeatMode, type Quality } from "@/shared/music/records";
import { LOCAL_KEYS, type LocalJsonStore, type LocalKey } from "@/shared/stores/local-keys";
import { currentMusicAtom, playerStore, progressAtom } from "./player-atoms";
import type { PlayerDeps } from "./player-service";

export const PROGRESS_WRITE_INTERVAL = 10_000;

export const STORAGE_KEYS = {
  volume: LOCAL_KEYS.playerVolume,
  speed: LOCAL_KEYS.playerSpeed,
  repeatMode: LOCAL_KEYS.playerRepeatMode,
  currentMusic: LOCAL_KEYS.playerCurrentMusic,
  currentProgress: LOCAL_KEYS.playerProgress,
  currentQuality: LOCAL_KEYS.playerQuality,
} as const;

export type JsonStorage = LocalJsonStore;

export const isQuality = (value: unknown): value is Quality => QUALITY_ORDER.includes(value as Quality);
export const isRepeatMode = (value: unknown): value is RepeatMode =>
  Object.values(RepeatMode).includes(value as RepeatMode);
export const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export abstract class PlayerPersistence {
  protected lastProgressWriteTime = 0;
  protected readonly store = playerStore;

  /** Writes held back while a track's address is being found (key → value, undefined: removal). */
  private heldWrites: Map<LocalKey, unknown> | null = null;

  constructor(protected readonly deps: PlayerDeps) {}

  /**
   * Holds the storage writes back until `releaseWrites`: a track start gives
   * its element the address first and stores its state after.
   */
  protected holdWrites(): void {
    this.heldWrites ??= new Map();
  }

  /** Applies the held writes, the last value of each key. */
  protected releaseWrites(): void {
    const held = this.heldWrites;
    this.heldWrites = null;
    held?.forEach((value, key) => (value === undefined ? this.removeStorage(key) : this.writeStorage(key, value)));
  }

  protected removeStorage(key: LocalKey): void {
    if (this.heldWrites) {
      this.heldWrites.delete(key);
      this.heldWrites.set(key, undefined);
      return;
    }
    this.deps.storage.remove(key);
  }

  protected writeStorage<T>(key: LocalKey<T>, value: NoInfer<T>): void {
    if (this.heldWrites) {
      this.heldWrites.delete(key);
      this.heldWrites.set(key, value);
      return;
    }
    try {
      this.deps.storage.set(key, value);
    } catch (error) {
      console.warn("[player] could not store", key, error);
    }
  }

  protected saveProgress(): void {
    this.lastProgressWriteTime = Date.now();
    if (!this.store.get(currentMusicAtom)) return;
    this.writeStorage(STORAGE_KEYS.currentProgress, this.store.get(progressAtom).currentTime);
  }

  protected resetProgress(): void {
    const current = this.store.get(currentMusicAtom);
    this.store.set(progressAtom, { currentTime: 0, duration: finiteOr(current?.duration, Infinity) || Infinity });
    this.removeStorage(STORAGE_KEYS.currentProgress);
  }
}
