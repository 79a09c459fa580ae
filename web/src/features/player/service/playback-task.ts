// The player's playback tasks: one task at a time races the sources for the
// current item (source-race.ts), turns the outcome into state, history and
// messages, and decides what follows a failure; the restore of the saved
// track's source at start-up is a task of its own. player-service.ts drives
// them from the user's operations.
//
// Ownership: everything here runs on the page's script thread. A result of
// asynchronous work is used only while its task is the current task and its
// item the current item (`isPlaybackTaskActive`).
import {
  isRadioItem,
  isSameMusicItem,
  PlayerState,
  toSlimMusicItem,
  type MusicItem,
  type Quality,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { AudioController } from "../audio/audio-controller";
import { PlaybackError } from "../audio/playback-types";
import { describeError } from "../audio/source-routes";
import { PlayQueue } from "../queue/play-queue";
import {
  currentMusicAtom,
  playbackSourceAtom,
  playerStateAtom,
  playQueueAtom,
  qualityAtom,
  speedAtom,
} from "./player-atoms";
import { isQuality, PlayerPersistence, STORAGE_KEYS } from "./player-persistence";
import type { PlayerSeams } from "./player-seams";
import type { PlayerDeps } from "./player-service";
import type { PlayErrorPolicy, PlaybackOutcome, TrackSource } from "./player-types";
import {
  PLAYABLE_ITEM_LIMIT_MS,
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

export const MAX_CONSECUTIVE_ERRORS = 3;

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

export abstract class PlaybackTasks extends PlayerPersistence {
  readonly audioController: AudioController;
  readonly playQueue: PlayQueue;
  protected consecutiveErrors = 0;
  protected playbackActionId = 0;
  protected playbackTask: PlaybackTask | null = null;
  protected restoreController: AbortController | null = null;
  protected activeSource: TrackSource | null = null;
  protected announcedSource: TrackSource | null = null;
  protected historyPending = false;
  /** The full record of the current item (`player.currentMusic`). */
  protected currentFull: MusicItem | null = null;
  protected readonly resolution: ResolutionContext;

  constructor(deps: PlayerDeps) {
    super(deps);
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

  protected get seams(): PlayerSeams {
    return this.deps.seams;
  }

  protected log(event: string, fields: Record<string, unknown> = {}, level: "info" | "warn" | "error" = "info"): void {
    this.audioController.logPlayback(event, fields, level);
  }

  protected toast(key: string, options: Parameters<NonNullable<PlayerSeams["toast"]>>[1] = {}): void {
    const show = this.seams.toast;
    if (show) show(key, { type: "warn", ...options });
    else console.warn("[player]", key, options.params ?? "");
  }

  protected playErrorPolicy(): PlayErrorPolicy {
    const value = this.deps.settings.get("playMusic.playError");
    return value === "skip" || value === "pause" ? value : "retry_with_source";
  }

  /** What follows a failed track when the policy skips (the transport's next). */
  abstract skipToNext(): Promise<void>;

  // ---- the saved track's source at start-up --------------------------------

  protected async restoreSavedMusic(item: MusicItem, position: number, quality: Quality): Promise<void> {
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
      if (!controller.signal.aborted)
        this.log("restore-source-failed", { failure: classifyFailure(this.resolution, error) }, "warn");
    } finally {
      if (this.restoreController === controller) this.restoreController = null;
    }
  }

  // ---- tasks ---------------------------------------------------------------

  protected beginPlaybackTask(deadline?: number): PlaybackTask {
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
  protected cancelPlaybackTask(): void {
    const task = this.playbackTask;
    if (!task) return;
    task.controller.abort();
    this.playbackTask = null;
    if (!task.watchingPreviousSource) this.activeSource = null;
  }

  protected isPlaybackTaskActive(task: PlaybackTask, item: { platform: string; id: string | number }): boolean {
    return (
      this.playbackTask === task && !task.signal.aborted && isSameMusicItem(item, this.store.get(currentMusicAtom))
    );
  }

  protected isCurrentTask(task: PlaybackTask): boolean {
    return this.playbackTask === task && !task.signal.aborted;
  }

  protected closeTask(task: PlaybackTask): void {
    if (this.playbackTask === task) this.playbackTask = null;
  }

  /**
   * The record to resolve: a full record is used as handed; only a list form
   * is completed, from the queue's copy or else the one stored in the sheets.
   */
  protected async getPlayableMusicItem(item: MusicItem): Promise<MusicItem> {
    if (item.$slim !== true) return item;
    const queued = this.playQueue.getRawItem(item);
    if (queued) return queued;
    const stored = await this.seams.sheets?.getRawMusicItem(item.platform, String(item.id)).catch(() => null);
    return stored ?? (this.fullOf(item) as MusicItem);
  }

  protected fullOf(item: { platform: string; id: string | number }): MusicItem | SlimMusicItem {
    if (this.currentFull && isSameMusicItem(this.currentFull, item)) return this.currentFull;
    return this.playQueue.getRawItem(item) ?? (item as MusicItem);
  }

  // ---- running a track -----------------------------------------------------

  protected async playTrack(task: PlaybackTask, item: MusicItem, options: PlayTrackOptions): Promise<void> {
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
      alternatives: alternativesOn
        ? async (window) => alternativeSources(this.resolution, await playableItem(window), task.id, usable)
        : undefined,
      refresh: alternativesOn
        ? (source, window) => refreshTrackSource(this.resolution, source, window, task.id)
        : undefined,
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

  protected failureOf(error: unknown): unknown {
    if (error instanceof PlaybackError) return { code: error.kind, media: describeError(error.issue) };
    return classifyFailure(this.resolution, error);
  }

  protected async startTrackSource(source: TrackSource, position: number, signal: AbortSignal): Promise<void> {
    if (signal.aborted) throw new DOMException("aborted", "AbortError");
    this.loadTrackSource(source, position);
    this.releaseWrites();
    this.store.set(playerStateAtom, PlayerState.Buffering);
    await this.audioController.playUntilProgress(signal);
  }

  protected loadTrackSource(source: TrackSource, position: number): void {
    this.activeSource = source;
    const radio = isRadioItem(source.music);
    this.audioController.setTrackSource(source.media, source.music);
    this.audioController.setSpeed(radio ? 1 : this.store.get(speedAtom));
    if (position > 0 && !radio) this.audioController.seekTo(position);
  }

  protected updateActualQuality(source: TrackSource): void {
    if (isRadioItem(source.music)) return;
    const quality = source.media.quality;
    if (!isQuality(quality)) return;
    this.store.set(qualityAtom, quality);
    this.writeStorage(STORAGE_KEYS.currentQuality, quality);
  }

  protected commitTrackSource(source: TrackSource, item: MusicItem, task: PlaybackTask): void {
    this.updateActualQuality(source);
    const previous = this.announcedSource;
    const isNew =
      !previous ||
      previous.provider !== source.provider ||
      previous.hash !== source.hash ||
      !isSameMusicItem(previous.music, source.music);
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

  protected markPlaybackSource(source: TrackSource, originalPlatform: string, announce: boolean): void {
    const platform = source.media.sourcePlatform ?? source.music.platform;
    const fallback = platform !== originalPlatform;
    this.store.set(playbackSourceAtom, { platform, fallback, originalPlatform });
    if (!announce) return;
    if (fallback)
      this.toast("playback.source_fallback_toast", {
        duration: 5_000,
        params: { original: originalPlatform, platform },
      });
    else if (source.alternate) this.toast("playback.source_same_catalog_toast");
  }

  protected setCurrentMusic(item: MusicItem, fetchLyric = true): void {
    this.currentFull = item;
    this.store.set(currentMusicAtom, toSlimMusicItem(item));
    this.writeStorage(STORAGE_KEYS.currentMusic, item);
    if (isRadioItem(item)) this.seams.lyrics?.reset();
    else if (fetchLyric) this.seams.lyrics?.fetchLyric(item);
  }

  protected async enrichMusicInfo(item: MusicItem, artworkToHistory = false): Promise<void> {
    const plugins = this.seams.plugins;
    if (!plugins) return;
    const actionId = this.playbackActionId;
    const answer = await plugins.getMusicInfo(item).catch(() => null);
    if (!answer || typeof answer !== "object" || actionId !== this.playbackActionId) return;
    if (!isSameMusicItem(item, this.store.get(currentMusicAtom))) return;
    const merged: MusicItem = { ...item, ...answer, platform: item.platform, id: item.id };
    this.setCurrentMusic(merged, false);
    if (artworkToHistory && !item.artwork && merged.artwork)
      await this.seams.history?.addRecentlyPlayed(merged).catch(() => {});
  }

  protected async finishPlaybackFailure(
    task: PlaybackTask,
    item: MusicItem,
    policy: PlayErrorPolicy,
    outcome: PlaybackOutcome,
  ): Promise<void> {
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
        ((error instanceof PlaybackError && error.kind === "timeout") ||
          classifyFailure(this.resolution, error).code === "timeout"));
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
}
