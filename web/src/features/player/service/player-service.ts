// The main window's one player. It owns the audio engine and the play queue,
// runs one playback task at a time (the race of source-race.ts), turns each
// outcome into state, history and messages, decides what follows a failure,
// and keeps the last track, position, volume, speed, repeat mode and quality
// across restarts. Its state lives in the atoms of player-atoms.ts.
//
// Ownership: everything here runs on the page's script thread. A result of
// asynchronous work is used only while its task is the current task and its
// item the current item (`isPlaybackTaskActive`).
import {
  DEFAULT_QUALITY,
  DEFAULT_REPEAT_MODE,
  isRadioItem,
  isSameMusicItem,
  nextRepeatMode,
  PlayerState,
  QUALITY_ORDER,
  RepeatMode,
  toSlimMusicItem,
  type MusicItem,
  type Quality,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { AudioController } from "../audio/audio-controller";
import { PlaybackError, type MediaIssue } from "../audio/playback-types";
import { describeError } from "../audio/source-routes";
import { applyRepeatMode, CURRENT_MUSIC_KEY, PlayQueue, type StoredPlayQueue } from "../queue/play-queue";
import {
  currentMusicAtom,
  playbackSourceAtom,
  playerStateAtom,
  playerStore,
  playQueueAtom,
  progressAtom,
  qualityAtom,
  repeatModeAtom,
  speedAtom,
  volumeAtom,
  lyricStateAtom,
} from "./player-atoms";
import type { PlayerSeams } from "./player-seams";
import type { PlayErrorPolicy, PlaybackOutcome, PlayerServiceApi, PlayIndexOptions, ReplaceQueueOptions, TrackSource } from "./player-types";
import {
  PLAYABLE_ITEM_LIMIT_MS,
  RESERVE_MS,
  RESOLVE_LIMIT_MS,
  TASK_DEADLINE_MS,
  raceClock,
  runSourceRace,
  withDeadline,
  type DeadlineWindow,
} from "./source-race";
import {
  alternativeSources,
  classifyFailure,
  qualityPolicyOf,
  refreshTrackSource,
  resolveTrackSource,
  type ResolutionContext,
} from "./source-resolution";

export const PROGRESS_WRITE_INTERVAL = 10_000;
export const MAX_CONSECUTIVE_ERRORS = 3;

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

/** The settings the player reads, and their changes. */
export interface PlayerSettings {
  get(key: string): unknown;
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

export interface PlaybackTask {
  id: number;
  startedAt: number;
  deadline: number;
  controller: AbortController;
  signal: AbortSignal;
  seekPosition: number | null;
  watchingPreviousSource: boolean;
}

interface PlayTrackOptions {
  reuse?: TrackSource | null;
  resumeAt?: number;
  restart?: boolean;
  failure?: { error: unknown; source?: TrackSource };
}

const isQuality = (value: unknown): value is Quality => QUALITY_ORDER.includes(value as Quality);
const isRepeatMode = (value: unknown): value is RepeatMode => Object.values(RepeatMode).includes(value as RepeatMode);
const finiteOr = (value: unknown, fallback: number): number => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

export class PlayerService implements PlayerServiceApi {
  readonly audioController: AudioController;
  readonly playQueue: PlayQueue;
  private lastProgressWriteTime = 0;
  private consecutiveErrors = 0;
  private playbackActionId = 0;
  private playbackTask: PlaybackTask | null = null;
  private restoreController: AbortController | null = null;
  private activeSource: TrackSource | null = null;
  private announcedSource: TrackSource | null = null;
  private historyPending = false;
  /** The full record of the current item (`player.currentMusic`). */
  private currentFull: MusicItem | null = null;
  private readonly store = playerStore;
  private readonly resolution: ResolutionContext;

  constructor(private readonly deps: PlayerDeps) {
    this.audioController = deps.engine;
    this.playQueue = new PlayQueue({
      store: deps.queueStore,
      storage: deps.storage,
      publish: (list) => this.store.set(playQueueAtom, list),
    });
    this.resolution = {
      seams: deps.seams,
      qualityPolicy: () => qualityPolicyOf(deps.settings.get("playMusic.whenQualityMissing")),
      currentQuality: () => this.store.get(qualityAtom),
      log: (event, fields, level) => this.log(event, fields, level),
    };
  }

  private get seams(): PlayerSeams {
    return this.deps.seams;
  }

  private log(event: string, fields: Record<string, unknown> = {}, level: "info" | "warn" | "error" = "info"): void {
    this.audioController.logPlayback(event, fields, level);
  }

  private toast(key: string, options: Parameters<NonNullable<PlayerSeams["toast"]>>[1] = {}): void {
    const show = this.seams.toast;
    if (show) show(key, { type: "warn", ...options });
    else console.warn("[player]", key, options.params ?? "");
  }

  private playErrorPolicy(): PlayErrorPolicy {
    const value = this.deps.settings.get("playMusic.playError");
    return value === "skip" || value === "pause" ? value : "retry_with_source";
  }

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
      document.addEventListener("visibilitychange", () => this.log("visibility-change", { visibility: document.visibilityState }));
    }

    this.store.set(volumeAtom, volume);
    this.store.set(speedAtom, speed);
    this.store.set(repeatModeAtom, repeatMode);
    this.store.set(qualityAtom, quality);
    engine.setVolume(volume);
    engine.setSpeed(speed);
    this.bindEngineEvents();
    page?.addEventListener("beforeunload", () => this.saveProgress());

    await this.playQueue.setup().catch((error) => console.warn("[player] queue setup failed:", error));
    if (repeatMode === RepeatMode.Shuffle) this.playQueue.enterShuffle();

    const validItem = savedItem && typeof savedItem === "object" && typeof savedItem.platform === "string" && savedItem.id !== undefined;
    if (validItem && !isRadioItem(savedItem)) {
      this.currentFull = savedItem;
      this.store.set(currentMusicAtom, toSlimMusicItem(savedItem));
      this.store.set(progressAtom, { currentTime: position, duration: finiteOr(savedItem.duration, Infinity) || Infinity });
      void this.restoreSavedMusic(savedItem, position, quality);
    } else if (savedItem) {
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
      this.log("playback-progress-confirmed", { actionId: this.playbackActionId, provider: this.activeSource?.provider ?? null });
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
      if ("playMusic.audioOutputDevice" in patch) void this.setAudioOutputDevice(deviceOf(patch["playMusic.audioOutputDevice"])).catch(() => {});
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

  private writeStorage(key: string, value: unknown): void {
    try {
      this.deps.storage.set(key, value);
    } catch (error) {
      console.warn("[player] could not store", key, error);
    }
  }

  private saveProgress(): void {
    this.lastProgressWriteTime = Date.now();
    if (!this.store.get(currentMusicAtom)) return;
    this.writeStorage(STORAGE_KEYS.currentProgress, this.store.get(progressAtom).currentTime);
  }

  private resetProgress(): void {
    const current = this.store.get(currentMusicAtom);
    this.store.set(progressAtom, { currentTime: 0, duration: finiteOr(current?.duration, Infinity) || Infinity });
    this.deps.storage.remove(STORAGE_KEYS.currentProgress);
  }

  private async restoreSavedMusic(item: MusicItem, position: number, quality: Quality): Promise<void> {
    const controller = new AbortController();
    this.restoreController = controller;
    const window: DeadlineWindow = { deadline: raceClock.now() + RESOLVE_LIMIT_MS, signal: controller.signal };
    try {
      const full = (await this.getPlayableMusicItem(item).catch(() => null)) ?? item;
      if (controller.signal.aborted) return;
      this.seams.lyrics?.fetchLyric(full);
      void this.enrichMusicInfo(full);
      const source = await resolveTrackSource(this.resolution, full, quality, window);
      if (!source || controller.signal.aborted || !isSameMusicItem(item, this.store.get(currentMusicAtom))) return;
      this.loadTrackSource(source, position);
      this.updateActualQuality(source);
    } catch (error) {
      if (!controller.signal.aborted) this.log("restore-source-failed", { failure: classifyFailure(this.resolution, error) }, "warn");
    } finally {
      if (this.restoreController === controller) this.restoreController = null;
    }
  }

  // ---- tasks ---------------------------------------------------------------

  private beginPlaybackTask(deadline?: number): PlaybackTask {
    this.cancelPlaybackTask();
    this.restoreController?.abort();
    this.restoreController = null;
    const controller = new AbortController();
    const startedAt = raceClock.now();
    const task: PlaybackTask = {
      id: ++this.playbackActionId,
      startedAt,
      deadline: deadline ?? startedAt + TASK_DEADLINE_MS,
      controller,
      signal: controller.signal,
      seekPosition: null,
      watchingPreviousSource: false,
    };
    this.playbackTask = task;
    return task;
  }

  /**
   * Aborting a task that was starting a source makes the engine drop that
   * source, so it is no longer there to reuse. (The element may still name
   * its old address for a while, which `hasSource` alone would take for a
   * loaded source.)
   */
  private cancelPlaybackTask(): void {
    const task = this.playbackTask;
    if (!task) return;
    task.controller.abort();
    this.playbackTask = null;
    if (!task.watchingPreviousSource) this.activeSource = null;
  }

  private isPlaybackTaskActive(task: PlaybackTask, item: { platform: string; id: string | number }): boolean {
    return this.playbackTask === task && !task.signal.aborted && isSameMusicItem(item, this.store.get(currentMusicAtom));
  }

  private isCurrentTask(task: PlaybackTask): boolean {
    return this.playbackTask === task && !task.signal.aborted;
  }

  private closeTask(task: PlaybackTask): void {
    if (this.playbackTask === task) this.playbackTask = null;
  }

  private async getPlayableMusicItem(item: { platform: string; id: string | number }): Promise<MusicItem> {
    const stored = await this.seams.sheets?.getRawMusicItem(item.platform, String(item.id)).catch(() => null);
    return stored ?? this.playQueue.getRawItem(item) ?? (this.fullOf(item) as MusicItem);
  }

  private fullOf(item: { platform: string; id: string | number }): MusicItem | SlimMusicItem {
    if (this.currentFull && isSameMusicItem(this.currentFull, item)) return this.currentFull;
    return this.playQueue.getRawItem(item) ?? (item as MusicItem);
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
    await this.playTrack(task, full, { reuse, resumeAt, restart });
  }

  private async playTrack(task: PlaybackTask, item: MusicItem, options: PlayTrackOptions): Promise<void> {
    const { reuse = null, resumeAt = 0, restart = false, failure } = options;
    const policy = this.playErrorPolicy();
    const radio = isRadioItem(item);
    const alternativesOn = !radio && policy === "retry_with_source";
    if (!reuse) this.store.set(playerStateAtom, PlayerState.Buffering);

    let playable: Promise<MusicItem> | null = null;
    const playableItem = (window: DeadlineWindow) =>
      (playable ??= withDeadline(window, PLAYABLE_ITEM_LIMIT_MS, () => this.getPlayableMusicItem(item)).catch(
        () => this.playQueue.getRawItem(item) ?? item,
      ));
    const excluded = new Set<string>();
    if (reuse?.hash) excluded.add(reuse.hash);
    if (failure?.source?.hash) excluded.add(failure.source.hash);
    const usable = (hash: string) => !excluded.has(hash);

    const outcome: PlaybackOutcome = await runSourceRace({
      window: { deadline: task.deadline, signal: task.signal },
      failure,
      primary: failure
        ? undefined
        : reuse
          ? async () => reuse
          : async (window) =>
              resolveTrackSource(this.resolution, await playableItem(window), this.store.get(qualityAtom), window, {
                onPluginAttempt: (hash) => excluded.add(hash),
              }),
      alternatives: alternativesOn ? async (window) => alternativeSources(this.resolution, await playableItem(window), task.id, usable) : undefined,
      refresh: alternativesOn ? (source, window) => refreshTrackSource(this.resolution, source, window, task.id) : undefined,
      canUse: (source) => !source.hash || usable(source.hash),
      onYieldPrimary: () => this.activeSource,
      onFailure: (error, source) => {
        if (source?.hash) excluded.add(source.hash);
        if (source && source === this.activeSource) this.audioController.clearSource();
        if (alternativesOn) this.store.set(playerStateAtom, PlayerState.Buffering);
        this.log(
          "playback-attempt-failed",
          {
            actionId: task.id,
            elapsedMs: Math.round(raceClock.now() - task.startedAt),
            remainingMs: Math.max(0, Math.round(task.deadline - raceClock.now())),
            provider: source?.provider ?? null,
            hash: source?.hash ?? null,
            failure: this.failureOf(error),
          },
          "warn",
        );
      },
      play: async (source, window) => {
        this.log("track-source-attempt", {
          actionId: task.id,
          provider: source.provider,
          hash: source.hash ?? null,
          alternate: source.alternate === true,
          elapsedMs: Math.round(raceClock.now() - task.startedAt),
        });
        if (source === reuse && this.activeSource === reuse && this.audioController.hasSource) {
          if (!radio) {
            if (task.seekPosition !== null) this.audioController.seekTo(task.seekPosition);
            else if (restart) this.audioController.seekTo(0);
          }
          await this.audioController.playUntilProgress(window.signal);
        } else {
          await this.startTrackSource(source, task.seekPosition ?? resumeAt, window.signal);
        }
      },
      isTimeoutFailure: (error) => classifyFailure(this.resolution, error).code === "timeout",
    });

    if (outcome.status === "cancelled" || !this.isPlaybackTaskActive(task, item)) return;
    this.closeTask(task);
    if (outcome.status === "playing") {
      this.commitTrackSource(outcome.source, item, task);
      if (!this.historyPending && (reuse || failure)) return;
      const songItem = isSameMusicItem(outcome.source.music, item) ? outcome.source.music : ((await playable) ?? item);
      this.setCurrentMusic(songItem, !reuse && !failure);
      if (this.historyPending) {
        this.historyPending = false;
        await this.seams.history?.addRecentlyPlayed(songItem).catch(() => {});
        void this.enrichMusicInfo(songItem, true);
      }
      return;
    }
    if (outcome.status === "blocked") {
      this.log("playback-autoplay-blocked", { actionId: task.id });
      this.store.set(playerStateAtom, PlayerState.Paused);
      this.toast("playback.autoplay_blocked");
      return;
    }
    await this.finishPlaybackFailure(task, item, policy, outcome);
  }

  private failureOf(error: unknown): unknown {
    if (error instanceof PlaybackError) return { code: error.kind, media: describeError(error.issue) };
    return classifyFailure(this.resolution, error);
  }

  private async startTrackSource(source: TrackSource, position: number, signal: AbortSignal): Promise<void> {
    if (signal.aborted) throw new DOMException("aborted", "AbortError");
    this.loadTrackSource(source, position);
    this.store.set(playerStateAtom, PlayerState.Buffering);
    await this.audioController.playUntilProgress(signal);
  }

  private loadTrackSource(source: TrackSource, position: number): void {
    this.activeSource = source;
    const radio = isRadioItem(source.music);
    this.audioController.setTrackSource(source.media, source.music);
    this.audioController.setSpeed(radio ? 1 : this.store.get(speedAtom));
    if (position > 0 && !radio) this.audioController.seekTo(position);
  }

  private updateActualQuality(source: TrackSource): void {
    if (isRadioItem(source.music)) return;
    const quality = source.media.quality;
    if (!isQuality(quality)) return;
    this.store.set(qualityAtom, quality);
    this.writeStorage(STORAGE_KEYS.currentQuality, quality);
  }

  private commitTrackSource(source: TrackSource, item: MusicItem, task: PlaybackTask): void {
    this.updateActualQuality(source);
    const previous = this.announcedSource;
    const isNew =
      !previous || previous.provider !== source.provider || previous.hash !== source.hash || !isSameMusicItem(previous.music, source.music);
    this.announcedSource = source;
    this.markPlaybackSource(source, item.platform, isNew);
    this.log("track-playing", {
      actionId: task.id,
      provider: source.provider,
      hash: source.hash ?? null,
      alternate: source.alternate === true,
      quality: source.media.quality ?? null,
      elapsedMs: Math.round(raceClock.now() - task.startedAt),
    });
  }

  private markPlaybackSource(source: TrackSource, originalPlatform: string, announce: boolean): void {
    const platform = source.media.sourcePlatform ?? source.music.platform;
    const fallback = platform !== originalPlatform;
    this.store.set(playbackSourceAtom, { platform, fallback, originalPlatform });
    if (!announce) return;
    if (fallback) this.toast("playback.source_fallback_toast", { duration: 5_000, params: { original: originalPlatform, platform } });
    else if (source.alternate) this.toast("playback.source_same_catalog_toast");
  }

  private setCurrentMusic(item: MusicItem, fetchLyric = true): void {
    this.currentFull = item;
    this.store.set(currentMusicAtom, toSlimMusicItem(item));
    this.writeStorage(STORAGE_KEYS.currentMusic, item);
    if (isRadioItem(item)) this.seams.lyrics?.reset();
    else if (fetchLyric) this.seams.lyrics?.fetchLyric(item);
  }

  private async enrichMusicInfo(item: MusicItem, artworkToHistory = false): Promise<void> {
    const plugins = this.seams.plugins;
    if (!plugins) return;
    const actionId = this.playbackActionId;
    const answer = await plugins.getMusicInfo(item).catch(() => null);
    if (!answer || typeof answer !== "object" || actionId !== this.playbackActionId) return;
    if (!isSameMusicItem(item, this.store.get(currentMusicAtom))) return;
    const merged: MusicItem = { ...item, ...answer, platform: item.platform, id: item.id };
    this.setCurrentMusic(merged, false);
    if (artworkToHistory && !item.artwork && merged.artwork) await this.seams.history?.addRecentlyPlayed(merged).catch(() => {});
  }

  private async finishPlaybackFailure(task: PlaybackTask, item: MusicItem, policy: PlayErrorPolicy, outcome: PlaybackOutcome): Promise<void> {
    const stage = this.activeSource ? "media" : "resolve";
    this.activeSource = null;
    this.audioController.clearSource();
    this.store.set(playbackSourceAtom, null);
    this.store.set(playerStateAtom, PlayerState.Paused);
    if (isRadioItem(item)) {
      this.toast("radio.play_failed");
      return;
    }
    this.consecutiveErrors = Math.min(this.consecutiveErrors + 1, MAX_CONSECUTIVE_ERRORS);
    const limitReached = this.consecutiveErrors === MAX_CONSECUTIVE_ERRORS;
    const error = outcome.status === "failed" ? outcome.error : null;
    const timedOut =
      outcome.status === "timeout" ||
      (outcome.status === "failed" &&
        ((error instanceof PlaybackError && error.kind === "timeout") || classifyFailure(this.resolution, error).code === "timeout"));
    const skip = policy !== "pause" && this.playQueue.queue.length > 1 && !limitReached;
    this.log(
      skip ? "error-skip-next" : "error-stop",
      {
        actionId: task.id,
        behavior: policy,
        limitReached,
        consecutiveErrors: this.consecutiveErrors,
        stage,
        timedOut,
        elapsedMs: Math.round(raceClock.now() - task.startedAt),
      },
      "warn",
    );
    if (skip) await this.skipToNext();
    else this.toast(timedOut ? "playback.start_timeout" : "playback.source_unavailable");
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
    await this.playTrack(task, this.fullOf(current) as MusicItem, { reuse, resumeAt: this.store.get(progressAtom).currentTime });
  }

  async togglePlayPause(): Promise<void> {
    const state = this.audioController.playerState;
    if (state === PlayerState.Playing || state === PlayerState.Buffering || this.store.get(playerStateAtom) === PlayerState.Buffering) {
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
    this.deps.storage.remove(STORAGE_KEYS.currentMusic);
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
      const source = await withDeadline({ deadline: task.deadline, signal: task.signal }, RESOLVE_LIMIT_MS, async (window) => {
        const playable = await this.getPlayableMusicItem(item).catch(() => item);
        return resolveTrackSource(this.resolution, playable, quality, window, { explicitQuality: true });
      });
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
