// The player's playback tasks: one task at a time races the sources for the
// current item (source-race.ts), turns the outcome into state, history and
// messages, and decides what follows a failure; the restore of the saved
// track's source at start-up, the recovery from a media error and a quality
// switch run through the same tasks. player-service.ts starts them from the
// user's operations.
//
// Ownership: everything here runs on the page's script thread. A result of
// asynchronous work is used only while its task is the current task and its
// item the current item (`isActive`).
import { isSameMusicItem, itemTraits, PlayerState, type MusicItem, type Quality } from "@/shared/music/records";
import type { AudioController } from "../audio/audio-controller";
import { PlaybackError, type MediaIssue } from "../audio/playback-types";
import { describeError } from "../audio/source-routes";
import type { PlayQueue } from "../queue/play-queue";
import type { CurrentItem } from "./current-item";
import { playbackOf, resolveTrackSource } from "./kind-playback";
import { playbackSourceAtom, playerStateAtom, playerStore, progressAtom, qualityAtom, speedAtom } from "./player-atoms";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { isQuality, type PlayerPersistence } from "./player-persistence";
import type { PlayerSeams } from "./player-seams";
import type { PlayErrorPolicy, PlaybackOutcome, TrackSource } from "./player-types";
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
import { alternativeSources, classifyFailure, refreshTrackSource, type ResolutionContext } from "./source-resolution";

const MAX_CONSECUTIVE_ERRORS = 3;

export interface PlaybackTask {
  id: number;
  startedAt: number;
  deadline: number;
  controller: AbortController;
  signal: AbortSignal;
  seekPosition: number | null;
  watchingPreviousSource: boolean;
}

export interface PlayTrackOptions {
  reuse?: TrackSource | null;
  resumeAt?: number;
  restart?: boolean;
  failure?: { error: unknown; source?: TrackSource };
}

export type PlayerLog = (event: string, fields?: Record<string, unknown>, level?: "info" | "warn" | "error") => void;
export type PlayerNotice = (key: string, options?: Parameters<NonNullable<PlayerSeams["toast"]>>[1]) => void;

export function playErrorPolicyOf(value: unknown): PlayErrorPolicy {
  return value === "skip" || value === "pause" ? value : "retry_with_source";
}

export interface PlaybackParts {
  engine: AudioController;
  queue: PlayQueue;
  seams: PlayerSeams;
  persistence: PlayerPersistence;
  current: CurrentItem;
  resolution: ResolutionContext;
  playErrorPolicy(): PlayErrorPolicy;
  log: PlayerLog;
  notify: PlayerNotice;
  /** What follows a failed track when the policy skips (the transport's next). */
  skipToNext(): Promise<void>;
}

export class PlaybackTasks {
  private consecutiveErrors = 0;
  private playbackActionId = 0;
  private task: PlaybackTask | null = null;
  private restoreController: AbortController | null = null;
  /** The source loaded in the engine. */
  private active: TrackSource | null = null;
  /** The source last announced to the user (its badge and toasts). */
  private announced: TrackSource | null = null;
  private readonly store = playerStore;

  constructor(private readonly parts: PlaybackParts) {}

  /** The playback action now running: every task and every stop is a new one. */
  get actionId(): number {
    return this.playbackActionId;
  }

  /** The running task, or null. */
  get running(): PlaybackTask | null {
    return this.task;
  }

  get activeSource(): TrackSource | null {
    return this.active;
  }

  /** Ends the running task and its action (a pause or a stop). */
  stop(): void {
    this.playbackActionId += 1;
    this.cancel();
  }

  abortRestore(): void {
    this.restoreController?.abort();
  }

  forgetActiveSource(): void {
    this.active = null;
  }

  forgetAnnouncedSource(): void {
    this.announced = null;
  }

  /** The engine played on: the run of failures ends. */
  confirmProgress(): void {
    this.consecutiveErrors = 0;
    this.parts.log("playback-progress-confirmed", {
      actionId: this.playbackActionId,
      provider: this.active?.provider ?? null,
    });
  }

  // ---- the saved track's source at start-up --------------------------------

  async restoreSavedMusic(item: MusicItem, position: number, quality: Quality): Promise<void> {
    const { current, seams } = this.parts;
    const controller = new AbortController();
    this.restoreController = controller;
    const window: DeadlineWindow = { deadline: raceClock.now() + RESOLVE_LIMIT_MS, signal: controller.signal };
    try {
      const full = (await current.playable(item).catch(() => null)) ?? item;
      if (controller.signal.aborted) return;
      seams.lyrics?.fetchLyric(full);
      void current.enrich(full);
      const source = await resolveTrackSource(this.parts.resolution, full, quality, window);
      if (!source || controller.signal.aborted || !current.isCurrent(item)) return;
      this.loadTrackSource(source, position);
      this.updateActualQuality(source);
    } catch (error) {
      if (!controller.signal.aborted)
        this.parts.log("restore-source-failed", { failure: classifyFailure(this.parts.resolution, error) }, "warn");
    } finally {
      if (this.restoreController === controller) this.restoreController = null;
    }
  }

  // ---- tasks ---------------------------------------------------------------

  begin(deadline?: number): PlaybackTask {
    this.cancel();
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
    this.task = task;
    return task;
  }

  /**
   * Aborting a task that was starting a source makes the engine drop that
   * source, so it is no longer there to reuse. (The element may still name
   * its old address for a while, which `hasSource` alone would take for a
   * loaded source.)
   */
  private cancel(): void {
    const task = this.task;
    if (!task) return;
    task.controller.abort();
    this.task = null;
    if (!task.watchingPreviousSource) this.active = null;
  }

  private isActive(task: PlaybackTask, item: { platform: string; id: string | number }): boolean {
    return this.task === task && !task.signal.aborted && this.parts.current.isCurrent(item);
  }

  private isCurrentTask(task: PlaybackTask): boolean {
    return this.task === task && !task.signal.aborted;
  }

  private close(task: PlaybackTask): void {
    if (this.task === task) this.task = null;
  }

  // ---- running a track -----------------------------------------------------

  async playTrack(task: PlaybackTask, item: MusicItem, options: PlayTrackOptions): Promise<void> {
    const { engine, current, queue, resolution } = this.parts;
    const { reuse = null, resumeAt = 0, restart = false, failure } = options;
    const policy = this.parts.playErrorPolicy();
    const { live } = itemTraits(item);
    const alternativesOn = playbackOf(item).retries && policy === "retry_with_source";
    if (!reuse) this.store.set(playerStateAtom, PlayerState.Buffering);

    let playable: Promise<MusicItem> | null = null;
    const playableItem = (window: DeadlineWindow) =>
      (playable ??= withDeadline(window, PLAYABLE_ITEM_LIMIT_MS, () => current.playable(item)).catch(
        () => queue.getRawItem(item) ?? item,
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
              resolveTrackSource(resolution, await playableItem(window), this.store.get(qualityAtom), window, {
                onPluginAttempt: (hash) => excluded.add(hash),
              }),
      alternatives: alternativesOn
        ? async (window) => alternativeSources(resolution, await playableItem(window), task.id, usable)
        : undefined,
      refresh: alternativesOn ? (source, window) => refreshTrackSource(resolution, source, window, task.id) : undefined,
      canUse: (source) => !source.hash || usable(source.hash),
      onYieldPrimary: () => this.active,
      onFailure: (error, source) => {
        if (source?.hash) excluded.add(source.hash);
        if (source && source === this.active) engine.clearSource();
        if (alternativesOn) this.store.set(playerStateAtom, PlayerState.Buffering);
        this.parts.log(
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
        this.parts.log("track-source-attempt", {
          actionId: task.id,
          provider: source.provider,
          hash: source.hash ?? null,
          alternate: source.alternate === true,
          elapsedMs: Math.round(raceClock.now() - task.startedAt),
        });
        if (source === reuse && this.active === reuse && engine.hasSource) {
          if (!live) {
            if (task.seekPosition !== null) engine.seekTo(task.seekPosition);
            else if (restart) engine.seekTo(0);
          }
          await engine.playUntilProgress(window.signal);
        } else {
          await this.startTrackSource(source, task.seekPosition ?? resumeAt, window.signal);
        }
      },
      isTimeoutFailure: (error) => classifyFailure(resolution, error).code === "timeout",
    });

    if (outcome.status === "cancelled" || !this.isActive(task, item)) return;
    this.close(task);
    if (outcome.status === "playing") {
      this.commitTrackSource(outcome.source, item, task);
      if (!current.historyPending && (reuse || failure)) return;
      const songItem = isSameMusicItem(outcome.source.music, item) ? outcome.source.music : ((await playable) ?? item);
      current.set(songItem, !reuse && !failure);
      if (current.historyPending) {
        current.historyPending = false;
        await this.parts.seams.history?.addRecentlyPlayed(songItem).catch(() => {});
        void current.enrich(songItem, true);
      }
      return;
    }
    if (outcome.status === "blocked") {
      this.parts.log("playback-autoplay-blocked", { actionId: task.id });
      this.store.set(playerStateAtom, PlayerState.Paused);
      this.parts.notify("playback.autoplay_blocked");
      return;
    }
    await this.finishPlaybackFailure(task, item, policy, outcome);
  }

  /**
   * A media error of the playing source: a new task (within the running
   * task's deadline) plays the current item again from where it was, with
   * that source failed, so the race refreshes or replaces it.
   */
  async recoverFromMediaError(reason: unknown, issue: MediaIssue): Promise<void> {
    this.parts.log("audio-error-received", { reason, error: describeError(issue) }, "error");
    const running = this.task;
    if (running && !running.watchingPreviousSource) return;
    const current = this.parts.current.shown;
    if (!this.active || !current) return;
    try {
      const failed = this.active;
      const resumeAt = running?.seekPosition ?? this.store.get(progressAtom).currentTime;
      const task = this.begin(running?.deadline);
      await this.playTrack(task, this.parts.current.fullOf(current) as MusicItem, {
        failure: { error: new PlaybackError("media", issue), source: failed },
        resumeAt,
      });
    } catch (error) {
      this.parts.log("error-handler-failed", { error: describeError(error) }, "error");
    }
  }

  /**
   * Plays (or, while paused, loads) the current item at another quality from
   * the same position; a failure after the new source was loaded goes back
   * to the previous source. True when the new source has exactly that quality.
   */
  async switchQuality(current: { platform: string; id: string }, quality: Quality): Promise<boolean> {
    if (this.task) return false;

    const { engine, resolution } = this.parts;
    const stateBefore = this.store.get(playerStateAtom);
    const wasPlaying = engine.playerState === PlayerState.Playing || engine.playerState === PlayerState.Buffering;
    const previous = this.active;
    const task = this.begin();
    task.watchingPreviousSource = wasPlaying && previous !== null;
    this.store.set(playerStateAtom, PlayerState.Buffering);
    const item = this.parts.current.fullOf(current) as MusicItem;
    let loaded = false;
    let position = 0;
    try {
      const source = await withDeadline(
        { deadline: task.deadline, signal: task.signal },
        RESOLVE_LIMIT_MS,
        async (window) => {
          const playable = await this.parts.current.playable(item).catch(() => item);
          return resolveTrackSource(resolution, playable, quality, window, { explicitQuality: true });
        },
      );
      if (!source || !this.isActive(task, item)) return false;
      task.watchingPreviousSource = false;
      position = task.seekPosition ?? this.store.get(progressAtom).currentTime;
      if (wasPlaying) {
        loaded = true;
        const shortened: DeadlineWindow = { deadline: task.deadline - RESERVE_MS, signal: task.signal };
        await withDeadline(shortened, null, (window) => this.startTrackSource(source, position, window.signal));
        if (this.isActive(task, item)) this.commitTrackSource(source, item, task);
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
        this.parts.notify("playback.autoplay_blocked");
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
          this.active = null;
          engine.clearSource();
          this.store.set(playbackSourceAtom, null);
        }
      }
      return false;
    } finally {
      if (this.isCurrentTask(task)) {
        this.close(task);
        const now = engine.playerState;
        this.store.set(playerStateAtom, now === PlayerState.None ? stateBefore : now);
      }
    }
  }

  private failureOf(error: unknown): unknown {
    if (error instanceof PlaybackError) return { code: error.kind, media: describeError(error.issue) };
    return classifyFailure(this.parts.resolution, error);
  }

  private async startTrackSource(source: TrackSource, position: number, signal: AbortSignal): Promise<void> {
    if (signal.aborted) throw new DOMException("aborted", "AbortError");
    this.loadTrackSource(source, position);
    this.parts.persistence.releaseWrites();
    this.store.set(playerStateAtom, PlayerState.Buffering);
    await this.parts.engine.playUntilProgress(signal);
  }

  private loadTrackSource(source: TrackSource, position: number): void {
    const { engine } = this.parts;
    this.active = source;
    const { live } = itemTraits(source.music);
    engine.setTrackSource(source.media, source.music);
    engine.setSpeed(live ? 1 : this.store.get(speedAtom));
    if (position > 0 && !live) engine.seekTo(position);
  }

  private updateActualQuality(source: TrackSource): void {
    if (itemTraits(source.music).live) return;
    const quality = source.media.quality;
    if (!isQuality(quality)) return;
    this.store.set(qualityAtom, quality);
    this.parts.persistence.write(LOCAL_KEYS.playerQuality, quality);
  }

  private commitTrackSource(source: TrackSource, item: MusicItem, task: PlaybackTask): void {
    this.updateActualQuality(source);
    const previous = this.announced;
    const isNew =
      !previous ||
      previous.provider !== source.provider ||
      previous.hash !== source.hash ||
      !isSameMusicItem(previous.music, source.music);
    this.announced = source;
    this.markPlaybackSource(source, item.platform, isNew);
    this.parts.log("track-playing", {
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
    if (fallback)
      this.parts.notify("playback.source_fallback_toast", {
        duration: 5_000,
        params: { original: originalPlatform, platform },
      });
    else if (source.alternate) this.parts.notify("playback.source_same_catalog_toast");
  }

  private async finishPlaybackFailure(
    task: PlaybackTask,
    item: MusicItem,
    policy: PlayErrorPolicy,
    outcome: PlaybackOutcome,
  ): Promise<void> {
    const { engine, resolution } = this.parts;
    const stage = this.active ? "media" : "resolve";
    this.active = null;
    engine.clearSource();
    this.store.set(playbackSourceAtom, null);
    this.store.set(playerStateAtom, PlayerState.Paused);
    const stopNotice = playbackOf(item).failureNotice;
    if (stopNotice) {
      this.parts.notify(stopNotice);
      return;
    }
    this.consecutiveErrors = Math.min(this.consecutiveErrors + 1, MAX_CONSECUTIVE_ERRORS);
    const limitReached = this.consecutiveErrors === MAX_CONSECUTIVE_ERRORS;
    const error = outcome.status === "failed" ? outcome.error : null;
    const timedOut =
      outcome.status === "timeout" ||
      (outcome.status === "failed" &&
        ((error instanceof PlaybackError && error.kind === "timeout") ||
          classifyFailure(resolution, error).code === "timeout"));
    const skip = policy !== "pause" && this.parts.queue.queue.length > 1 && !limitReached;
    this.parts.log(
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
    if (skip) await this.parts.skipToNext();
    else this.parts.notify(timedOut ? "playback.start_timeout" : "playback.source_unavailable");
  }
}
