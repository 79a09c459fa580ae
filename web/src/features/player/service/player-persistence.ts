// What the player keeps across restarts in local storage: the last track and
// its position, volume, speed, repeat mode and quality. The player service
// reads it once at setup and writes through it; a track start holds its
// writes back until the element has its address.
import {
  DEFAULT_QUALITY,
  DEFAULT_REPEAT_MODE,
  QUALITY_ORDER,
  RepeatMode,
  type MusicItem,
  type Quality,
} from "@/shared/music/records";
import { LOCAL_KEYS, type LocalJsonStore, type LocalKey } from "@/shared/store/local-keys";
import { currentMusicAtom, playerStore, progressAtom } from "./player-atoms";

const PROGRESS_WRITE_INTERVAL = 10_000;

export const isQuality = (value: unknown): value is Quality => QUALITY_ORDER.includes(value as Quality);
export const isRepeatMode = (value: unknown): value is RepeatMode =>
  Object.values(RepeatMode).includes(value as RepeatMode);
export const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

/** The stored state as setup uses it, each value checked (a bad one gives its default). */
export interface SavedPlayerState {
  volume: number;
  speed: number;
  repeatMode: RepeatMode;
  quality: Quality;
  /** The stored current item as it was written (checked by the caller). */
  item: MusicItem | null;
  position: number;
}

export class PlayerPersistence {
  private lastProgressWriteTime = 0;
  private readonly store = playerStore;

  /** Writes held back while a track's address is being found (key → value, undefined: removal). */
  private heldWrites: Map<LocalKey, unknown> | null = null;

  constructor(private readonly storage: LocalJsonStore) {}

  read(): SavedPlayerState {
    const storage = this.storage;
    const savedMode = storage.get(LOCAL_KEYS.playerRepeatMode);
    const savedQuality = storage.get(LOCAL_KEYS.playerQuality);
    return {
      volume: Math.min(1, Math.max(0, finiteOr(storage.get(LOCAL_KEYS.playerVolume), 1))),
      speed: finiteOr(storage.get(LOCAL_KEYS.playerSpeed), 1),
      repeatMode: isRepeatMode(savedMode) ? savedMode : DEFAULT_REPEAT_MODE,
      quality: isQuality(savedQuality) ? savedQuality : DEFAULT_QUALITY,
      item: storage.get(LOCAL_KEYS.playerCurrentMusic) as MusicItem | null,
      position: Math.max(0, finiteOr(storage.get(LOCAL_KEYS.playerProgress), 0)),
    };
  }

  /** Removes a saved item that cannot be restored: at once, never held back. */
  forgetSavedItem(): void {
    this.storage.remove(LOCAL_KEYS.playerCurrentMusic);
  }

  /**
   * Holds the storage writes back until `releaseWrites`: a track start gives
   * its element the address first and stores its state after.
   */
  holdWrites(): void {
    this.heldWrites ??= new Map();
  }

  /** Applies the held writes, the last value of each key. */
  releaseWrites(): void {
    const held = this.heldWrites;
    this.heldWrites = null;
    held?.forEach((value, key) => (value === undefined ? this.remove(key) : this.write(key, value)));
  }

  remove(key: LocalKey): void {
    if (this.heldWrites) {
      this.heldWrites.delete(key);
      this.heldWrites.set(key, undefined);
      return;
    }
    this.storage.remove(key);
  }

  write<T>(key: LocalKey<T>, value: NoInfer<T>): void {
    if (this.heldWrites) {
      this.heldWrites.delete(key);
      this.heldWrites.set(key, value);
      return;
    }
    try {
      this.storage.set(key, value);
    } catch (error) {
      console.warn("[player] could not store", key, error);
    }
  }

  saveProgress(): void {
    this.lastProgressWriteTime = Date.now();
    if (!this.store.get(currentMusicAtom)) return;
    this.write(LOCAL_KEYS.playerProgress, this.store.get(progressAtom).currentTime);
  }

  /** Saves the position when the last save is at least the write interval old. */
  saveProgressWhenDue(): void {
    if (Date.now() - this.lastProgressWriteTime >= PROGRESS_WRITE_INTERVAL) this.saveProgress();
  }

  resetProgress(): void {
    const current = this.store.get(currentMusicAtom);
    this.store.set(progressAtom, { currentTime: 0, duration: finiteOr(current?.duration, Infinity) || Infinity });
    this.remove(LOCAL_KEYS.playerProgress);
  }
}
