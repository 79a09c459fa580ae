// The race of one playback task under fake timers: which source plays, when
// the task ends, and how many requests it costs.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PlaybackError } from "../audio/playback-types";
import type { PlaybackOutcome, TrackSource } from "./player-types";
import { TASK_DEADLINE_MS, raceClock, runSourceRace, type AlternativeJob, type DeadlineWindow } from "./source-race";

const source = (name: string, hash = name): TrackSource => ({
  media: { url: `http://127.0.0.1/${name}.mp3`, quality: "standard" },
  music: { platform: "qq", id: "1", title: "t", artist: "a", album: "b", duration: 1, artwork: null },
  provider: "plugin",
  hash,
});

/** Resolves (or rejects) after `ms` unless the window aborts first. */
function after<T>(window: DeadlineWindow, ms: number, value: () => T): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      try {
        resolve(value());
      } catch (error) {
        reject(error);
      }
    }, ms);
    window.signal.addEventListener("abort", () => {
      clearTimeout(timer);
      reject(new DOMException("aborted", "AbortError"));
    });
  });
}

const media403 = () => {
  throw new PlaybackError("media", { kind: "fetch-error", status: 403 });
};

interface Row {
  name: string;
  /** ms until the primary's source resolves; null = never. */
  primaryAt: number | null;
  /** What playing the primary does: "ok", or fails with 403 after 0 ms. */
  primaryPlay?: "ok" | "403";
  /** Each alternative: ms to resolve, whether it plays. */
  alternatives?: Array<{ at: number; plays: boolean }>;
  refreshAt?: number;
  expected: {
    status: PlaybackOutcome["status"];
    source?: string;
    endsBy: number;
    jobsStarted: number;
    refreshes?: number;
  };
}

const rows: Row[] = [
  {
    name: "a quick primary makes no extra request",
    primaryAt: 200,
    alternatives: [{ at: 100, plays: true }],
    expected: { status: "playing", source: "primary", endsBy: 200, jobsStarted: 0 },
  },
  {
    name: "a primary at 4 s wins over the two prepared alternatives",
    primaryAt: 4_000,
    alternatives: [
      { at: 1_000, plays: true },
      { at: 1_000, plays: true },
      { at: 1, plays: true },
    ],
    expected: { status: "playing", source: "primary", endsBy: 4_000, jobsStarted: 2 },
  },
  {
    name: "a primary at 7 s yields at 6 s to a ready alternative",
    primaryAt: 7_000,
    alternatives: [{ at: 1_000, plays: true }],
    expected: { status: "playing", source: "alt0", endsBy: 6_000, jobsStarted: 1 },
  },
  {
    name: "a primary that never answers, with no alternatives, times out at the deadline",
    primaryAt: null,
    expected: { status: "timeout", endsBy: TASK_DEADLINE_MS, jobsStarted: 0 },
  },
  {
    name: "a silent primary and failing alternatives end with the last failure before the reserve",
    primaryAt: null,
    alternatives: [
      { at: 500, plays: false },
      { at: 500, plays: false },
      { at: 9_000, plays: true },
    ],
    expected: { status: "failed", endsBy: TASK_DEADLINE_MS - 1_500, jobsStarted: 3 },
  },
  {
    name: "a 403 is refreshed once on the same source before any alternative",
    primaryAt: 2_000,
    primaryPlay: "403",
    refreshAt: 300,
    alternatives: [{ at: 100, plays: true }],
    expected: { status: "playing", source: "fresh", endsBy: 2_300, jobsStarted: 1, refreshes: 1 },
  },
  {
    name: "the same-catalogue alternative (lower index) is preferred within 350 ms",
    primaryAt: 7_000,
    alternatives: [
      { at: 2_700, plays: true },
      { at: 2_500, plays: true },
    ],
    expected: { status: "playing", source: "alt0", endsBy: 6_200, jobsStarted: 2 },
  },
];

beforeEach(() => {
  vi.useFakeTimers();
  raceClock.now = () => Date.now();
});
afterEach(() => {
  vi.useRealTimers();
  raceClock.now = () => performance.now();
});

describe("runSourceRace", () => {
  it.each(rows)("$name", async ({ primaryAt, primaryPlay = "ok", alternatives, refreshAt, expected }) => {
    const start = Date.now();
    const controller = new AbortController();
    const window: DeadlineWindow = { deadline: raceClock.now() + TASK_DEADLINE_MS, signal: controller.signal };
    let running = 0;
    let maxRunning = 0;
    let jobsStarted = 0;
    let refreshes = 0;
    const played: string[] = [];
    const names = new Map<TrackSource, string>();
    const named = (s: TrackSource, name: string) => (names.set(s, name), s);

    const jobs: AlternativeJob[] | undefined = alternatives?.map(({ at, plays }, i) => async (w) => {
      jobsStarted += 1;
      running += 1;
      maxRunning = Math.max(maxRunning, running);
      try {
        return await after(w, at, () =>
          named({ ...source(`alt${i}`), alternate: true, media: { url: plays ? "ok" : "bad" } }, `alt${i}`),
        );
      } finally {
        running -= 1;
      }
    });

    let endedAt = -1;
    const outcome = runSourceRace({
      window,
      primary: (w) =>
        primaryAt === null ? new Promise(() => {}) : after(w, primaryAt, () => named(source("primary"), "primary")),
      alternatives: jobs ? async () => jobs : undefined,
      refresh:
        refreshAt === undefined
          ? undefined
          : (_s, w) => (refreshes++, after(w, refreshAt, () => named(source("fresh", "primary"), "fresh"))),
      canUse: () => true,
      onYieldPrimary: () => null,
      play: async (s, w) => {
        const name = names.get(s) as string;
        played.push(name);
        if (name === "primary" && primaryPlay === "403") media403();
        if (s.media.url === "bad") throw new PlaybackError("media", { kind: "media-error", code: 4 });
        void w;
      },
    }).then((result) => {
      endedAt = Date.now() - start;
      return result;
    });

    await vi.advanceTimersByTimeAsync(TASK_DEADLINE_MS + 1_000);
    const result = await outcome;
    expect(result.status).toBe(expected.status);
    if (expected.source) expect(names.get((result as { source: TrackSource }).source)).toBe(expected.source);
    expect(endedAt).toBeGreaterThanOrEqual(0);
    expect(endedAt).toBeLessThanOrEqual(expected.endsBy);
    expect(jobsStarted).toBe(expected.jobsStarted);
    expect(maxRunning).toBeLessThanOrEqual(2);
    expect(refreshes).toBe(expected.refreshes ?? 0);
    if (expected.refreshes) expect(played.slice(0, 2)).toEqual(["primary", "fresh"]);
  });

  it("an aborted task reports cancelled and stops its jobs", async () => {
    const controller = new AbortController();
    let aborted = 0;
    const outcome = runSourceRace({
      window: { deadline: raceClock.now() + TASK_DEADLINE_MS, signal: controller.signal },
      primary: () => new Promise(() => {}),
      alternatives: async () => [
        (w) =>
          new Promise((_, reject) => w.signal.addEventListener("abort", () => (aborted++, reject(new Error("x"))))),
      ],
      canUse: () => true,
      play: async () => {},
    });
    await vi.advanceTimersByTimeAsync(4_000);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(await outcome).toEqual({ status: "cancelled" });
    expect(aborted).toBe(1);
  });

  it("without alternatives a failed primary ends the race at once with its error", async () => {
    const failures: unknown[] = [];
    const error = new PlaybackError("media", { kind: "fetch-error", status: 403 });
    const outcome = runSourceRace({
      window: { deadline: raceClock.now() + TASK_DEADLINE_MS, signal: new AbortController().signal },
      primary: async () => source("p"),
      canUse: () => true,
      onFailure: (e) => failures.push(e),
      play: async () => {
        throw error;
      },
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(await outcome).toMatchObject({ status: "failed", error });
    expect(failures).toEqual([error]);
  });
});
