// The deadline arithmetic and the source race of one playback task.
//
// Every step of a task runs in a window {deadline, signal}. A child window
// never outlives its parent and is aborted when its step ends, which cancels
// whatever the step left running. The race plays the primary source; when it
// is too slow or fails it may refresh the failed link once and lets sources
// found on other scripts (the alternatives) take over, at most two of them
// being prepared at a time.
import { PlaybackError } from "../audio/playback-types";
import type { PlaybackOutcome, TrackSource } from "./player-types";

/** Time constants of a playback task, in milliseconds. */
export const TASK_DEADLINE_MS = 12_000;
export const RESOLVE_LIMIT_MS = 8_000;
export const ACCOUNT_LIMIT_MS = 2_500;
export const PLAYABLE_ITEM_LIMIT_MS = 1_500;
export const ALTERNATIVES_START_MS = 3_500;
export const PRIMARY_YIELD_MS = 6_000;
export const RESERVE_MS = 1_500;
export const ALTERNATIVE_JOB_MS = 5_000;
export const ALTERNATIVE_MATCH_MS = 4_000;
export const ALTERNATIVE_RESOLVE_MS = 6_000;
export const CANDIDATE_START_MS = 3_000;
export const REFRESH_WINDOW_MS = 2_500;
export const REFRESH_STEP_MS = 1_800;
export const PREFERENCE_WAIT_MS = 350;
export const CONCURRENT_ALTERNATIVES = 2;

/** The monotonic clock of the deadlines; tests under fake timers replace it. */
export const raceClock = { now: (): number => performance.now() };

export interface DeadlineWindow {
  deadline: number;
  signal: AbortSignal;
}

/** Whole milliseconds left in the window, never below 0. */
export function remaining(window: DeadlineWindow): number {
  return Math.max(0, Math.floor(window.deadline - raceClock.now()));
}

/** A step ended because its window was aborted (a newer task, a pause). */
export class CancelledError extends Error {
  constructor() {
    super("cancelled");
    this.name = "CancelledError";
  }
}

export function isCancellation(error: unknown): boolean {
  return error instanceof CancelledError || (error instanceof DOMException && error.name === "AbortError");
}

function rejectOnAbort(signal: AbortSignal): { promise: Promise<never>; dispose: () => void } {
  let dispose = () => {};
  const promise = new Promise<never>((_, reject) => {
    if (signal.aborted) return reject(new CancelledError());
    const onAbort = () => reject(new CancelledError());
    signal.addEventListener("abort", onAbort, { once: true });
    dispose = () => signal.removeEventListener("abort", onAbort);
  });
  promise.catch(() => {});
  return { promise, dispose };
}

/** Resolves after `ms` (at once for 0 or less), or never once the signal aborts. */
export function sleepIn(signal: AbortSignal, ms: number): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return;
    const timer = setTimeout(
      () => {
        signal.removeEventListener("abort", stop);
        resolve();
      },
      Math.max(0, ms),
    );
    const stop = () => clearTimeout(timer);
    signal.addEventListener("abort", stop, { once: true });
  });
}

/**
 * Runs `step` in a child window ending at the earlier of the parent's
 * deadline and now + `limit` (no limit: the parent's deadline).
 */
export async function withDeadline<T>(
  parent: DeadlineWindow,
  limit: number | null,
  step: (window: DeadlineWindow) => Promise<T>,
): Promise<T> {
  if (parent.signal.aborted) throw new CancelledError();
  const controller = new AbortController();
  const forward = () => controller.abort();
  parent.signal.addEventListener("abort", forward, { once: true });
  const deadline = limit === null ? parent.deadline : Math.min(parent.deadline, raceClock.now() + limit);
  const child: DeadlineWindow = { deadline, signal: controller.signal };
  const aborted = rejectOnAbort(parent.signal);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const left = remaining(child);
    if (left <= 0) throw new PlaybackError("timeout");
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new PlaybackError("timeout")), left);
    });
    const result = await Promise.race([step(child), timeout, aborted.promise]);
    if (parent.signal.aborted) throw new CancelledError();
    if (raceClock.now() > deadline) throw new PlaybackError("timeout");
    return result;
  } finally {
    clearTimeout(timer);
    aborted.dispose();
    parent.signal.removeEventListener("abort", forward);
    controller.abort();
  }
}

export type AlternativeJob = (window: DeadlineWindow) => Promise<TrackSource | null>;

/**
 * The alternatives of one race. Jobs are loaded once; at most two run or wait
 * ready at a time, and before activation only the first two may start at
 * all. Lower job indexes (same-catalogue scripts) are preferred.
 */
export class AlternativeSourcePool {
  private jobs: AlternativeJob[] | null = null;
  private loading: Promise<void> | null = null;
  private nextIndex = 0;
  private activated = false;
  private readonly ready = new Map<number, TrackSource>();
  private readonly pending = new Map<number, Promise<void>>();

  constructor(
    private readonly window: DeadlineWindow,
    private readonly load: (window: DeadlineWindow) => Promise<AlternativeJob[]>,
    private readonly canUse: (source: TrackSource) => boolean,
  ) {}

  private get usable(): boolean {
    return !this.window.signal.aborted && remaining(this.window) > RESERVE_MS;
  }

  private get reserveWindow(): DeadlineWindow {
    return { deadline: this.window.deadline - RESERVE_MS, signal: this.window.signal };
  }

  async prepare(): Promise<void> {
    if (!this.usable) return;
    if (!this.jobs) {
      this.loading ??= this.load(this.window).then(
        (jobs) => void (this.jobs = jobs),
        () => void (this.jobs = []),
      );
      await this.loading;
    }
    this.fill();
  }

  activate(): Promise<void> {
    this.activated = true;
    return this.prepare();
  }

  private fill(): void {
    const jobs = this.jobs;
    if (!jobs) return;
    while (
      !this.window.signal.aborted &&
      remaining(this.reserveWindow) > 0 &&
      this.nextIndex < jobs.length &&
      this.pending.size + this.ready.size < CONCURRENT_ALTERNATIVES &&
      (this.activated || this.nextIndex < CONCURRENT_ALTERNATIVES)
    ) {
      const index = this.nextIndex++;
      const run = withDeadline(this.reserveWindow, ALTERNATIVE_JOB_MS, jobs[index])
        .then(
          (source) => {
            if (source && this.canUse(source)) this.ready.set(index, source);
          },
          () => {},
        )
        .finally(() => {
          this.pending.delete(index);
          this.fill();
        });
      this.pending.set(index, run);
    }
  }

  async hasNext(): Promise<boolean> {
    await this.prepare();
    for (;;) {
      for (const [index, source] of this.ready) if (!this.canUse(source)) this.ready.delete(index);
      if (this.ready.size > 0) return true;
      this.fill();
      if (this.pending.size === 0) return false;
      await Promise.race(this.pending.values());
    }
  }

  async take(): Promise<TrackSource | null> {
    for (;;) {
      if (!(await this.hasNext())) return null;
      const lowest = Math.min(...this.ready.keys());
      const earlier = [...this.pending].filter(([index]) => index < lowest).map(([, run]) => run);
      const wait = Math.min(PREFERENCE_WAIT_MS, remaining(this.window) - RESERVE_MS);
      if (earlier.length > 0 && wait > 0) await Promise.race([sleepIn(this.window.signal, wait), ...earlier]);
      for (const index of [...this.ready.keys()].sort((a, b) => a - b)) {
        const source = this.ready.get(index) as TrackSource;
        this.ready.delete(index);
        if (this.canUse(source)) {
          this.fill();
          return source;
        }
      }
    }
  }
}

export interface RaceFailure {
  error: unknown;
  source?: TrackSource;
}

export interface SourceRaceOptions {
  window: DeadlineWindow;
  primary?: (window: DeadlineWindow) => Promise<TrackSource | null>;
  /** Start from this failure instead of a primary (error recovery). */
  failure?: RaceFailure;
  alternatives?: (window: DeadlineWindow) => Promise<AlternativeJob[]>;
  refresh?: (source: TrackSource, window: DeadlineWindow) => Promise<TrackSource | null>;
  canUse: (source: TrackSource) => boolean;
  onYieldPrimary?: () => TrackSource | null;
  onFailure?: (error: unknown, source?: TrackSource) => void;
  /** Settles once the source plays (resolves) or fails (rejects). */
  play: (source: TrackSource, window: DeadlineWindow) => Promise<void>;
  /** Whether a failure counts as a time-out (the plugin error model's "timeout"). */
  isTimeoutFailure?: (error: unknown) => boolean;
}

/** A failure that a fresh link of the same source may cure. */
export function isRefreshable(error: unknown): boolean {
  if (!(error instanceof PlaybackError) || error.kind !== "media" || !error.issue) return false;
  const { status, network } = error.issue;
  if (status === 401 || status === 403) return true;
  return network === true && (status === undefined || status >= 500);
}

type Failed = Extract<PlaybackOutcome, { status: "failed" }>;

const never = new Promise<never>(() => {});

async function runPrimary(
  parent: DeadlineWindow,
  startedAt: number,
  pool: AlternativeSourcePool | null,
  options: SourceRaceOptions,
): Promise<PlaybackOutcome> {
  const primary = options.primary as NonNullable<SourceRaceOptions["primary"]>;
  return withDeadline(parent, null, async (window) => {
    const since = (ms: number) => startedAt + ms - raceClock.now();
    const contenders: Array<Promise<PlaybackOutcome>> = [
      (async (): Promise<PlaybackOutcome> => {
        let source: TrackSource | null = null;
        try {
          source = await primary(window);
          if (!source) throw new PlaybackError("no-source");
          await options.play(source, window);
          return { status: "playing", source };
        } catch (error) {
          return source ? { status: "failed", error, source } : { status: "failed", error };
        }
      })(),
    ];
    if (pool) {
      void sleepIn(window.signal, since(ALTERNATIVES_START_MS)).then(() => pool.prepare());
      contenders.push(
        (async (): Promise<PlaybackOutcome> => {
          await sleepIn(window.signal, since(PRIMARY_YIELD_MS));
          await pool.activate();
          if ((await pool.hasNext()) && !window.signal.aborted && remaining(window) >= RESERVE_MS) {
            const source = options.onYieldPrimary?.() ?? undefined;
            return { status: "failed", error: new PlaybackError("yielded"), ...(source ? { source } : {}) };
          }
          return never;
        })(),
      );
    }
    return Promise.race(contenders);
  });
}

async function playCandidate(
  window: DeadlineWindow,
  source: TrackSource,
  options: SourceRaceOptions,
): Promise<PlaybackOutcome> {
  try {
    await withDeadline(window, CANDIDATE_START_MS, (w) => options.play(source, w));
    return { status: "playing", source };
  } catch (error) {
    if (window.signal.aborted) throw error;
    return { status: "failed", error, source };
  }
}

/** Runs one task's sources until one plays, the candidates run out or time does. */
export async function runSourceRace(options: SourceRaceOptions): Promise<PlaybackOutcome> {
  const startedAt = raceClock.now();
  try {
    return await withDeadline(options.window, null, async (window) => {
      const pool = options.alternatives
        ? new AlternativeSourcePool(window, options.alternatives, options.canUse)
        : null;
      let last: PlaybackOutcome = { status: "failed", error: new PlaybackError("no-source"), ...options.failure };
      if (options.primary) {
        last = await runPrimary(window, startedAt, pool, options);
        if (last.status === "playing") return last;
      }
      let refreshed = false;
      for (;;) {
        if (window.signal.aborted) throw new CancelledError();
        const failed = last as Failed;
        if (failed.error instanceof PlaybackError && failed.error.kind === "blocked") return { status: "blocked" };
        options.onFailure?.(failed.error, failed.source);
        if (!pool) return failed;
        void pool.activate();
        if (
          !refreshed &&
          options.refresh &&
          failed.source &&
          isRefreshable(failed.error) &&
          remaining(window) > RESERVE_MS
        ) {
          refreshed = true;
          const refreshWindow: DeadlineWindow = {
            deadline: Math.min(window.deadline - RESERVE_MS, raceClock.now() + REFRESH_WINDOW_MS),
            signal: window.signal,
          };
          const refresh = options.refresh;
          const stale = failed.source;
          const fresh = await withDeadline(refreshWindow, REFRESH_STEP_MS, (w) => refresh(stale, w)).catch((error) => {
            if (window.signal.aborted) throw error;
            return null;
          });
          if (fresh) {
            last = await playCandidate(refreshWindow, fresh, options);
            if (last.status === "playing") return last;
            continue;
          }
        }
        const next = await pool.take();
        if (!next) return failed;
        last = await playCandidate(window, next, options);
        if (last.status === "playing") return last;
      }
    });
  } catch (error) {
    if (options.window.signal.aborted) return { status: "cancelled" };
    if (
      remaining(options.window) <= 0 ||
      (error instanceof PlaybackError && error.kind === "timeout") ||
      options.isTimeoutFailure?.(error)
    ) {
      return { status: "timeout" };
    }
    return { status: "failed", error };
  }
}
