// The main window's one player: the transport the pages, the player bar and
// the other windows call (play, pause, next, seek, volume, repeat, quality),
// on the playback tasks of playback-task.ts and the saved state of
// player-persistence.ts. It owns the audio engine and the play queue; its
// state lives in the atoms of player-atoms.ts.
//
// Ownership: everything here runs on the page's script thread.
import type { SettingKey, SettingsMap } from "@/shared/config/settings-schema.generated";
import {
  DEFAULT_QUALITY,
  DEFAULT_REPEAT_MODE,
  isRadioItem,
  isSameMusicItem,
  nextRepeatMode,
  PlayerState,
  RepeatMode,
  toSlimMusicItem,
  type MusicItem,
  type Quality,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { AudioController } from "../audio/audio-controller";
import { PlaybackError, type MediaIssue } from "../audio/playback-types";
import { describeError } from "../audio/source-routes";
import { applyRepeatMode, type StoredPlayQueue } from "../queue/play-queue";
import {
  currentMusicAtom,
  playbackSourceAtom,
  playerStateAtom,
  progressAtom,
  qualityAtom,
  repeatModeAtom,
  speedAtom,
  volumeAtom,
  lyricStateAtom,
} from "./player-atoms";
import { PlaybackTasks } from "./playback-task";
import {
  finiteOr,
  isQuality,
  isRepeatMode,
  PROGRESS_WRITE_INTERVAL,
  STORAGE_KEYS,
  type JsonStorage,
} from "./player-persistence";
import type { PlayerSeams } from "./player-seams";
import type { PlayerServiceApi, PlayIndexOptions, ReplaceQueueOptions } from "./player-types";
import { RESERVE_MS, RESOLVE_LIMIT_MS, withDeadline, type DeadlineWindow } from "./source-race";
import { resolveTrackSource } from "./source-resolution";

export { STORAGE_KEYS } from "./player-persistence";

/** The settings the player reads, and their changes. */
export interface PlayerSettings {
  get<K extends SettingKey>(key: K): SettingsMap[K];
  onChange(listener: (patch: Record<string, unknown>) => void): () => void;
}

export interface PlayerDeps {
  engine: AudioController;
  queueStore: StoredPlayQueue;
  storage: JsonStorage;
  settings: PlayerSettings;
  seams: PlayerSeams;
  appVersion: () => string;
  /** Page events (online, offline, visibility, unload); absent in tests. */
  page?: Pick<Window, "addEventListener">;
}

export class PlayerService extends PlaybackTasks implements PlayerServiceApi {
  // ---- setup ---------------------------------------------------------------

  async setup(): Promise<void> {
    const { storage, engine } = { storage: this.deps.storage, engine: this.audioController };
    const volume = Math.min(1, Math.max(0, finiteOr(storage.get(STORAGE_KEYS.volume), 1)));
    const speed = finiteOr(storage.get(STORAGE_KEYS.speed), 1);
    const savedMode = storage.get(STORAGE_KEYS.repeatMode);
    const repeatMode = isRepeatMode(savedMode) ? savedMode : DEFAULT_REPEAT_MODE;
    const savedQuality = storage.get(STORAGE_KEYS.currentQuality);
    const quality = isQuality(savedQuality) ? savedQuality : DEFAULT_QUALITY;
    const savedItem = storage.get(STORAGE_KEYS.currentMusic) as MusicItem | null;
    const position = Math.max(0, finiteOr(storage.get(STORAGE_KEYS.currentProgress), 0));

    this.log("player-setup", {
      version: this.deps.appVersion(),
      userAgent: typeof navigator !== "undefined" ? navigator.userAgent : null,
      quality,
      speed,
      repeatMode,
      playErrorPolicy: this.playErrorPolicy(),
    });
    const page = this.deps.page;
    page?.addEventListener("online", () => this.log("network-online"));
    page?.addEventListener("offline", () => this.log("network-offline", {}, "warn"));
    if (typeof document !== "undefined") {
      document.addEventListener("visibilitychange", () =>
        this.log("visibility-change", { visibility: document.visibilityState }),
      );
    }

    this.store.set(volumeAtom, volume);
    this.store.set(speedAtom, speed);
    this.store.set(repeatModeAtom, repeatMode);
    this.store.set(qualityAtom, quality);
    engine.setVolume(volume);
    engine.setSpeed(speed);
    this.bindEngineEvents();
    page?.addEventListener("beforeunload", () => {
      this.releaseWrites();
      this.saveProgress();
    });

    const actionsBefore = this.playbackActionId;
    await this.playQueue.setup().catch((error) => console.warn("[player] queue setup failed:", error));
    if (repeatMode === RepeatMode.Shuffle) this.playQueue.enterShuffle();
    // A song started while the stored queue was being read is not replaced by
    // the saved one.
    const startedMeanwhile = this.playbackActionId !== actionsBefore;

    const validItem =
      savedItem &&
      typeof savedItem === "object" &&
      typeof savedItem.platform === "string" &&
      savedItem.id !== undefined;
    if (!startedMeanwhile && validItem && !isRadioItem(savedItem)) {
      this.currentFull = savedItem;
      this.store.set(currentMusicAtom, toSlimMusicItem(savedItem));
      this.store.set(progressAtom, {
        currentTime: position,
        duration: finiteOr(savedItem.duration, Infinity) || Infinity,
      });
      void this.restoreSavedMusic(savedItem, position, quality);
    } else if (!startedMeanwhile && savedItem) {
      storage.remove(STORAGE_KEYS.currentMusic);
    }
    this.bindOutputDevice();
    this.seams.lyrics?.onStateChange?.((state) => this.store.set(lyricStateAtom, state));
  }

  private bindEngineEvents(): void {
    const engine = this.audioController;
    engine.on("stateChange", (state) => {
      this.store.set(playerStateAtom, state);
      if (state === PlayerState.Paused) this.saveProgress();
    });
    engine.on("progressed", () => {
      this.consecutiveErrors = 0;
      this.log("playback-progress-confirmed", {
        actionId: this.playbackActionId,
        provider: this.activeSource?.provider ?? null,
      });
    });
    engine.on("timeUpdate", (progress) => {
      this.store.set(progressAtom, progress);
      this.seams.lyrics?.updatePosition(progress.currentTime);
      if (Date.now() - this.lastProgressWriteTime >= PROGRESS_WRITE_INTERVAL) this.saveProgress();
    });
    engine.on("ended", () => void this.onEnded());
    engine.on("error", (reason, issue) => void this.onEngineError(reason, issue));
    engine.on("volumeChange", (volume) => {
      this.store.set(volumeAtom, volume);
      this.writeStorage(STORAGE_KEYS.volume, volume);
    });
    engine.on("speedChange", (rate) => {
      if (isRadioItem(this.store.get(currentMusicAtom))) return;
      this.store.set(speedAtom, rate);
      this.writeStorage(STORAGE_KEYS.speed, rate);
    });
  }

  /**
   * The audio output device. WebKitGTK's audio element has no output
   * selection (`setSinkId`): there the saved device is not applied and the
   * system's device changes are not followed; audio goes to the default.
   */
  private bindOutputDevice(): void {
    const element = this.audioController.element as HTMLAudioElement & { setSinkId?: unknown };
    if (typeof element.setSinkId !== "function") return;
    const deviceOf = (value: unknown): string => {
      const id = (value as { deviceId?: unknown } | null)?.deviceId;
      return typeof id === "string" ? id : "";
    };
    const saved = deviceOf(this.deps.settings.get("playMusic.audioOutputDevice"));
    if (saved) void this.setAudioOutputDevice(saved).catch(() => {});
    this.deps.settings.onChange((patch) => {
      if ("playMusic.audioOutputDevice" in patch)
        void this.setAudioOutputDevice(deviceOf(patch["playMusic.audioOutputDevice"])).catch(() => {});
    });
    navigator.mediaDevices?.addEventListener?.("devicechange", () => {
      const chosen = deviceOf(this.deps.settings.get("playMusic.audioOutputDevice"));
      if (!chosen || chosen === "default") return;
      setTimeout(async () => {
        const devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
        if (devices.some((d) => d.kind === "audiooutput" && d.deviceId === chosen)) return;
        await this.setAudioOutputDevice("").catch(() => {});
        if (this.deps.settings.get("playMusic.whenDeviceRemoved") === "pause") this.pause();
      }, 100);
    });
  }

  // ---- playing -------------------------------------------------------------

  async playIndex(index: number, options: PlayIndexOptions = {}): Promise<void> {
    const queue = this.playQueue.queue;
    const n = queue.length;
    if (n === 0) return;
    const at = ((index % n) + n) % n;
    const item = queue[at];
    const current = this.store.get(currentMusicAtom);
    const same = at === this.playQueue.getCurrentIndex() && isSameMusicItem(item, current);
    const restart = options.restartOnSameMedia !== false;
    const resumeAt = same && !restart ? this.store.get(progressAtom).currentTime : 0;
    const task = this.beginPlaybackTask();
    const reuse = same && this.audioController.hasSource ? this.activeSource : null;
    // The new current item and its reset position are stored once the
    // element has its address (or the task ended without one).
    this.holdWrites();

    this.log("track-play-request", { actionId: task.id, platform: item.platform, index: at });
    this.playQueue.setCurrentIndex(at);
    const full = this.fullOf(item) as MusicItem;
    if (!same) {
      this.historyPending = !isRadioItem(item);
      this.announcedSource = null;
      this.setCurrentMusic(full, false);
    }
    if (!reuse) {
      this.activeSource = null;
      this.audioController.prepareTrack(full);
      this.store.set(playbackSourceAtom, null);
    }
    if (!same || restart) this.resetProgress();
    try {
      await this.playTrack(task, full, { reuse, resumeAt, restart });
    } finally {
      this.releaseWrites();
    }
  }

  private async onEnded(): Promise<void> {
    this.resetProgress();
    const current = this.store.get(currentMusicAtom);
    if (isRadioItem(current)) {
      this.store.set(playerStateAtom, PlayerState.Paused);
      return;
    }
    if (this.store.get(repeatModeAtom) === RepeatMode.Loop) {
      const index = this.playQueue.getCurrentIndex();
      if (index >= 0) return this.playIndex(index, { restartOnSameMedia: true });
    }
    const next = this.playQueue.getNextIndex();
    if (next >= 0) await this.playIndex(next);
  }

  private async onEngineError(reason: unknown, issue: MediaIssue): Promise<void> {
    this.log("audio-error-received", { reason, error: describeError(issue) }, "error");
    const running = this.playbackTask;
    if (running && !running.watchingPreviousSource) return;
    const current = this.store.get(currentMusicAtom);
    if (!this.activeSource || !current) return;
    try {
      const failed = this.activeSource;
      const resumeAt = running?.seekPosition ?? this.store.get(progressAtom).currentTime;
      const task = this.beginPlaybackTask(running?.deadline);
      await this.playTrack(task, this.fullOf(current) as MusicItem, {
        failure: { error: new PlaybackError("media", issue), source: failed },
        resumeAt,
      });
    } catch (error) {
      this.log("error-handler-failed", { error: describeError(error) }, "error");
    }
  }

  // ---- user operations ------------------------------------------------------

  async playMusic(item: MusicItem): Promise<void> {
    const index = this.playQueue.findIndex(item);
    if (index >= 0) return this.playIndex(index);
    this.playQueue.append([item]);
    return this.playIndex(this.playQueue.queue.length - 1);
  }

  async playMusicWithReplaceQueue(items: MusicItem[], options: ReplaceQueueOptions = {}): Promise<void> {
    const found = options.startItem ? items.findIndex((item) => isSameMusicItem(item, options.startItem)) : 0;
    const start = Math.max(0, found);
    this.playQueue.setQueue(items, { fromSheetId: options.fromSheetId });
    return this.playIndex(start);
  }

  async skipToNext(): Promise<void> {
    if (this.playQueue.isEmpty) return this.clearPlayback();
    return this.playIndex(this.playQueue.getNextIndex());
  }

  async skipToPrev(): Promise<void> {
    if (this.playQueue.isEmpty) return this.clearPlayback();
    return this.playIndex(this.playQueue.getPrevIndex());
  }

  addNext(items: MusicItem[]): void {
    this.playQueue.addNext(items);
  }

  async removeMusic(items: MusicItem | SlimMusicItem | Array<MusicItem | SlimMusicItem>): Promise<void> {
    const list = Array.isArray(items) ? items : [items];
    const current = this.store.get(currentMusicAtom);
    const formerIndex = this.playQueue.getCurrentIndex();
    const removingCurrent = list.some((item) => isSameMusicItem(item, current));
    this.playQueue.remove(list as MusicItem[]);
    if (!removingCurrent) return;
    if (this.playQueue.isEmpty) return this.clearPlayback();
    return this.playIndex(Math.min(formerIndex, this.playQueue.queue.length - 1));
  }

  pause(): void {
    this.playbackActionId += 1;
    this.cancelPlaybackTask();
    this.audioController.pause();
    this.store.set(playerStateAtom, PlayerState.Paused);
  }

  async resume(): Promise<void> {
    if (this.playbackTask || this.audioController.playerState === PlayerState.Playing) return;
    const index = this.playQueue.getCurrentIndex();
    if (index >= 0) return this.playIndex(index, { restartOnSameMedia: false });
    const current = this.store.get(currentMusicAtom);
    if (!current) return;
    const task = this.beginPlaybackTask();
    const reuse = this.audioController.hasSource ? this.activeSource : null;
    await this.playTrack(task, this.fullOf(current) as MusicItem, {
      reuse,
      resumeAt: this.store.get(progressAtom).currentTime,
    });
  }

  async togglePlayPause(): Promise<void> {
    const state = this.audioController.playerState;
    if (
      state === PlayerState.Playing ||
      state === PlayerState.Buffering ||
      this.store.get(playerStateAtom) === PlayerState.Buffering
    ) {
      this.pause();
      return;
    }
    await this.resume();
  }

  seekTo(seconds: number): void {
    if (!Number.isFinite(seconds) || isRadioItem(this.store.get(currentMusicAtom))) return;
    if (this.playbackTask) this.playbackTask.seekPosition = seconds;
    this.audioController.seekTo(seconds);
  }

  setVolume(volume: number): void {
    this.audioController.setVolume(volume);
  }

  setSpeed(rate: number): void {
    if (isRadioItem(this.store.get(currentMusicAtom))) return;
    this.audioController.setSpeed(rate);
  }

  setRepeatMode(mode: RepeatMode): void {
    applyRepeatMode(this.playQueue, mode);
    this.store.set(repeatModeAtom, mode);
    this.writeStorage(STORAGE_KEYS.repeatMode, mode);
  }

  toggleRepeatMode(): void {
    this.setRepeatMode(nextRepeatMode(this.store.get(repeatModeAtom)));
  }

  clearPlayback(): void {
    this.playbackActionId += 1;
    this.cancelPlaybackTask();
    this.restoreController?.abort();
    this.audioController.reset();
    this.seams.lyrics?.reset();
    this.activeSource = null;
    this.announcedSource = null;
    this.historyPending = false;
    this.currentFull = null;
    this.store.set(currentMusicAtom, null);
    this.store.set(playerStateAtom, PlayerState.None);
    this.store.set(playbackSourceAtom, null);
    this.resetProgress();
    this.removeStorage(STORAGE_KEYS.currentMusic);
  }

  reset(): void {
    this.clearPlayback();
    this.playQueue.clear();
  }

  /** The full record of the current item, or null. */
  currentItem(): MusicItem | null {
    const current = this.store.get(currentMusicAtom);
    return current ? (this.fullOf(current) as MusicItem) : null;
  }

  getPlayQueue(): readonly SlimMusicItem[] {
    return this.playQueue.queue;
  }

  getLyricOffset(): number {
    return this.seams.lyrics?.getLyricOffset() ?? 0;
  }

  setLyricOffset(seconds: number): void {
    this.seams.lyrics?.setLyricOffset(seconds);
  }

  refreshLyric(): void {
    const current = this.store.get(currentMusicAtom);
    if (current) this.seams.lyrics?.refreshLyric(this.fullOf(current) as MusicItem);
  }

  async setAudioOutputDevice(deviceId: string | null): Promise<void> {
    await this.audioController.setSinkId(deviceId ?? "");
  }

  async setQuality(quality: Quality): Promise<boolean> {
    const current = this.store.get(currentMusicAtom);
    if (isRadioItem(current)) return false;
    if (!current || quality === this.store.get(qualityAtom)) return true;
    if (this.playbackTask) return false;

    const engine = this.audioController;
    const stateBefore = this.store.get(playerStateAtom);
    const wasPlaying = engine.playerState === PlayerState.Playing || engine.playerState === PlayerState.Buffering;
    const previous = this.activeSource;
    const task = this.beginPlaybackTask();
    task.watchingPreviousSource = wasPlaying && previous !== null;
    this.store.set(playerStateAtom, PlayerState.Buffering);
    const item = this.fullOf(current) as MusicItem;
    let loaded = false;
    let position = 0;
    try {
      const source = await withDeadline(
        { deadline: task.deadline, signal: task.signal },
        RESOLVE_LIMIT_MS,
        async (window) => {
          const playable = await this.getPlayableMusicItem(item).catch(() => item);
          return resolveTrackSource(this.resolution, playable, quality, window, { explicitQuality: true });
        },
      );
      if (!source || !this.isPlaybackTaskActive(task, item)) return false;
      task.watchingPreviousSource = false;
      position = task.seekPosition ?? this.store.get(progressAtom).currentTime;
      if (wasPlaying) {
        loaded = true;
        const shortened: DeadlineWindow = { deadline: task.deadline - RESERVE_MS, signal: task.signal };
        await withDeadline(shortened, null, (window) => this.startTrackSource(source, position, window.signal));
        if (this.isPlaybackTaskActive(task, item)) this.commitTrackSource(source, item, task);
      } else {
        loaded = true;
        this.loadTrackSource(source, position);
        this.updateActualQuality(source);
        this.store.set(playbackSourceAtom, null);
      }
      return source.media.quality === quality;
    } catch (error) {
      if (!this.isCurrentTask(task)) return false;
      if (error instanceof PlaybackError && error.kind === "blocked") {
        this.toast("playback.autoplay_blocked");
        return false;
      }
      if (loaded) {
        let restored = false;
        if (wasPlaying && previous) {
          try {
            await this.startTrackSource(previous, position, task.signal);
            this.commitTrackSource(previous, item, task);
            restored = true;
          } catch {
            restored = false;
          }
        }
        if (!restored) {
          this.activeSource = null;
          engine.clearSource();
          this.store.set(playbackSourceAtom, null);
        }
      }
      return false;
    } finally {
      if (this.isCurrentTask(task)) {
        this.closeTask(task);
        const now = engine.playerState;
        this.store.set(playerStateAtom, now === PlayerState.None ? stateBefore : now);
      }
    }
  }
}
