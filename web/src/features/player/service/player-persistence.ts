// What the player keeps across restarts in local storage: the last track and
// its position, volume, speed, repeat mode and quality. The base of the
// player service (playback-task.ts builds on it, player-service.ts on that).
import { QUALITY_ORDER, RepeatMode, type Quality } from "@/shared/music/records";
import { CURRENT_MUSIC_KEY } from "../queue/play-queue";
import { currentMusicAtom, playerStore, progressAtom } from "./player-atoms";
import type { PlayerDeps } from "./player-service";

export const PROGRESS_WRITE_INTERVAL = 10_000;

export const STORAGE_KEYS = {
  volume: "player.volume",
  speed: "player.speed",
  repeatMode: "player.repeatMode",
  currentMusic: CURRENT_MUSIC_KEY,
  currentProgress: "player.currentProgress",
  currentQuality: "player.currentQuality",
} as const;

export interface JsonStorage {
  get(key: string): unknown;
  set(key: string, value: unknown): void;
  remove(key: string): void;
}

export const isQuality = (value: unknown): value is Quality => QUALITY_ORDER.includes(value as Quality);
export const isRepeatMode = (value: unknown): value is RepeatMode =>
  Object.values(RepeatMode).includes(value as RepeatMode);
export const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export abstract class PlayerPersistence {
  protected lastProgressWriteTime = 0;
  protected readonly store = playerStore;

  constructor(protected readonly deps: PlayerDeps) {}

  protected writeStorage(key: string, value: unknown): void {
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
    this.deps.storage.remove(STORAGE_KEYS.currentProgress);
  }
}
