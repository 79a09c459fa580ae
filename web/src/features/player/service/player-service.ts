// The main window's one player: the transport the pages, the player bar and
// the other windows call (play, pause, next, seek, volume, repeat, quality).
// It composes its parts: the play queue, the current item (current-item.ts),
// the playback tasks that find and start sources (playback-task.ts) and the
// saved state (player-persistence.ts); it owns the audio engine and binds its
// events. Its state lives in the atoms of player-atoms.ts.
//
// Ownership: everything here runs on the page's script thread.
import type { SettingKey, SettingsMap } from "@/shared/config/settings-schema.generated";
import {
  isSameMusicItem,
  itemTraits,
  nextRepeatMode,
  PlayerState,
  RepeatMode,
  type MusicItem,
  type Quality,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { AudioController } from "../audio/audio-controller";
import { applyRepeatMode, PlayQueue, type StoredPlayQueue } from "../queue/play-queue";
import { CurrentItem } from "./current-item";
import {
  currentMusicAtom,
  lyricStateAtom,
  playbackSourceAtom,
  playerStateAtom,
  playerStore,
  playQueueAtom,
  progressAtom,
  qualityAtom,
  repeatModeAtom,
  speedAtom,
  volumeAtom,
} from "./player-atoms";
import { PlaybackTasks, playErrorPolicyOf, type PlayerLog, type PlayerNotice } from "./playback-task";
import { LOCAL_KEYS, type LocalJsonStore } from "@/shared/store/local-keys";
import { finiteOr, PlayerPersistence } from "./player-persistence";
import type { PlayerSeams } from "./player-seams";
import type { PlayErrorPolicy, PlayerServiceApi, PlayIndexOptions, ReplaceQueueOptions } from "./player-types";
import { qualityPolicyOf } from "./source-resolution";

/** The settings the player reads, and their changes. */
export interface PlayerSettings {
  get<K extends SettingKey>(key: K): SettingsMap[K];
  onChange(listener: (patch: Record<string, unknown>) => void): () => void;
}

export interface PlayerDeps {
  engine: AudioController;
  queueStore: StoredPlayQueue;
  storage: LocalJsonStore;
  settings: PlayerSettings;
  seams: PlayerSeams;
  appVersion: () => string;
  /** Page events (online, offline, visibility, unload); absent in tests. */
  page?: Pick<Window, "addEventListener">;
}

export class PlayerService implements PlayerServiceApi {
  readonly audioController: AudioController;
  readonly playQueue: PlayQueue;
  private readonly persistence: PlayerPersistence;
  private readonly current: CurrentItem;
  private readonly playback: PlaybackTasks;
  private readonly store = playerStore;

  private readonly log: PlayerLog = (event, fields = {}, level = "info") =>
    this.audioController.logPlayback(event, fields, level);

  private readonly notify: PlayerNotice = (key, options = {}) => {
    const show = this.deps.seams.toast;
    if (show) show(key, { type: "warn", ...options });
    else console.warn("[player]", key, options.params ?? "");
  };

  constructor(private readonly deps: PlayerDeps) {
    const engine = deps.engine;
    this.audioController = engine;
    this.persistence = new PlayerPersistence(deps.storage);
    this.playQueue = new PlayQueue({
      store: deps.queueStore,
      storage: deps.storage,
      publish: (list) => this.store.set(playQueueAtom, list),
    });
    this.current = new CurrentItem({
      queue: this.playQueue,
      seams: deps.seams,
      persistence: this.persistence,
      actionId: () => this.playback.actionId,
    });
    this.playback = new PlaybackTasks({
      engine,
      queue: this.playQueue,
      seams: deps.seams,
      persistence: this.persistence,
      current: this.current,
      resolution: {
        seams: deps.seams,
        qualityPolicy: () => qualityPolicyOf(deps.settings.get("playMusic.whenQualityMissing")),
        currentQuality: () => this.store.get(qualityAtom),
        log: this.log,
      },
      playErrorPolicy: () => this.playErrorPolicy(),
      log: this.log,
      notify: this.notify,
      skipToNext: () => this.skipToNext(),
    });
  }

  private get seams(): PlayerSeams {
    return this.deps.seams;
  }

  private playErrorPolicy(): PlayErrorPolicy {
    return playErrorPolicyOf(this.deps.settings.get("playMusic.playError"));
  }

  // ---- setup ---------------------------------------------------------------

  async setup(): Promise<void> {
    const engine = this.audioController;
    const { volume, speed, repeatMode, quality, item: savedItem, position } = this.persistence.read();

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
      this.persistence.releaseWrites();
      this.persistence.saveProgress();
    });

    const actionsBefore = this.playback.actionId;
    await this.playQueue.setup().catch((error) => console.warn("[player] queue setup failed:", error));
    if (repeatMode === RepeatMode.Shuffle) this.playQueue.enterShuffle();
    // A song started while the stored queue was being read is not replaced by
    // the saved one.
    const startedMeanwhile = this.playback.actionId !== actionsBefore;

    const validItem =
      savedItem &&
      typeof savedItem === "object" &&
      typeof savedItem.platform === "string" &&
      savedItem.id !== undefined;
    if (!startedMeanwhile && validItem && itemTraits(savedItem).inLibrary) {
      this.current.restore(savedItem);
      this.store.set(progressAtom, {
        currentTime: position,
        duration: finiteOr(savedItem.duration, Infinity) || Infinity,
      });
      void this.playback.restoreSavedMusic(savedItem, position, quality);
    } else if (!startedMeanwhile && savedItem) {
      this.persistence.forgetSavedItem();
    }
    this.bindOutputDevice();
    this.seams.lyrics?.onStateChange?.((state) => this.store.set(lyricStateAtom, state));
  }

  private bindEngineEvents(): void {
    const engine = this.audioController;
    engine.on("stateChange", (state) => {
      this.store.set(playerStateAtom, state);
      if (state === PlayerState.Paused) this.persistence.saveProgress();
    });
    engine.on("progressed", () => this.playback.confirmProgress());
    engine.on("timeUpdate", (progress) => {
      this.store.set(progressAtom, progress);
      this.seams.lyrics?.updatePosition(progress.currentTime);
      this.persistence.saveProgressWhenDue();
    });
    engine.on("ended", () => void this.onEnded());
    engine.on("error", (reason, issue) => void this.playback.recoverFromMediaError(reason, issue));
    engine.on("volumeChange", (volume) => {
      this.store.set(volumeAtom, volume);
      this.persistence.write(LOCAL_KEYS.playerVolume, volume);
    });
    engine.on("speedChange", (rate) => {
      if (itemTraits(this.current.shown).live) return;
      this.store.set(speedAtom, rate);
      this.persistence.write(LOCAL_KEYS.playerSpeed, rate);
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
    const same = at === this.playQueue.getCurrentIndex() && this.current.isCurrent(item);
    const restart = options.restartOnSameMedia !== false;
    const resumeAt = same && !restart ? this.store.get(progressAtom).currentTime : 0;
    const task = this.playback.begin();
    const reuse = same && this.audioController.hasSource ? this.playback.activeSource : null;
    // The new current item and its reset position are stored once the
    // element has its address (or the task ended without one).
    this.persistence.holdWrites();

    this.log("track-play-request", { actionId: task.id, platform: item.platform, index: at });
    this.playQueue.setCurrentIndex(at);
    const full = this.current.fullOf(item) as MusicItem;
    if (!same) {
      this.current.historyPending = itemTraits(item).inLibrary;
      this.playback.forgetAnnouncedSource();
      this.current.set(full, false);
    }
    if (!reuse) {
      this.playback.forgetActiveSource();
      this.audioController.prepareTrack(full);
      this.store.set(playbackSourceAtom, null);
    }
    if (!same || restart) this.persistence.resetProgress();
    try {
      await this.playback.playTrack(task, full, { reuse, resumeAt, restart });
    } finally {
      this.persistence.releaseWrites();
    }
  }

  private async onEnded(): Promise<void> {
    this.persistence.resetProgress();
    if (itemTraits(this.current.shown).live) {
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
    const formerIndex = this.playQueue.getCurrentIndex();
    const removingCurrent = list.some((item) => this.current.isCurrent(item));
    this.playQueue.remove(list as MusicItem[]);
    if (!removingCurrent) return;
    if (this.playQueue.isEmpty) return this.clearPlayback();
    return this.playIndex(Math.min(formerIndex, this.playQueue.queue.length - 1));
  }

  pause(): void {
    this.playback.stop();
    this.audioController.pause();
    this.store.set(playerStateAtom, PlayerState.Paused);
  }

  async resume(): Promise<void> {
    if (this.playback.running || this.audioController.playerState === PlayerState.Playing) return;
    const index = this.playQueue.getCurrentIndex();
    if (index >= 0) return this.playIndex(index, { restartOnSameMedia: false });
    const current = this.current.shown;
    if (!current) return;
    const task = this.playback.begin();
    const reuse = this.audioController.hasSource ? this.playback.activeSource : null;
    await this.playback.playTrack(task, this.current.fullOf(current) as MusicItem, {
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
    if (!Number.isFinite(seconds) || itemTraits(this.current.shown).live) return;
    const running = this.playback.running;
    if (running) running.seekPosition = seconds;
    this.audioController.seekTo(seconds);
  }

  setVolume(volume: number): void {
    this.audioController.setVolume(volume);
  }

  setSpeed(rate: number): void {
    if (itemTraits(this.current.shown).live) return;
    this.audioController.setSpeed(rate);
  }

  setRepeatMode(mode: RepeatMode): void {
    applyRepeatMode(this.playQueue, mode);
    this.store.set(repeatModeAtom, mode);
    this.persistence.write(LOCAL_KEYS.playerRepeatMode, mode);
  }

  toggleRepeatMode(): void {
    this.setRepeatMode(nextRepeatMode(this.store.get(repeatModeAtom)));
  }

  clearPlayback(): void {
    this.playback.stop();
    this.playback.abortRestore();
    this.audioController.reset();
    this.seams.lyrics?.reset();
    this.playback.forgetActiveSource();
    this.playback.forgetAnnouncedSource();
    this.current.clear();
    this.store.set(playerStateAtom, PlayerState.None);
    this.store.set(playbackSourceAtom, null);
    this.persistence.resetProgress();
    this.persistence.remove(LOCAL_KEYS.playerCurrentMusic);
  }

  reset(): void {
    this.clearPlayback();
    this.playQueue.clear();
  }

  /** The full record of the current item, or null. */
  currentItem(): MusicItem | null {
    const current = this.current.shown;
    return current ? (this.current.fullOf(current) as MusicItem) : null;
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
    const current = this.current.shown;
    if (current) this.seams.lyrics?.refreshLyric(this.current.fullOf(current) as MusicItem);
  }

  async setAudioOutputDevice(deviceId: string | null): Promise<void> {
    await this.audioController.setSinkId(deviceId ?? "");
  }

  async setQuality(quality: Quality): Promise<boolean> {
    const current = this.current.shown;
    if (itemTraits(current).live) return false;
    if (!current || quality === this.store.get(qualityAtom)) return true;
    return this.playback.switchQuality(current, quality);
  }
}
