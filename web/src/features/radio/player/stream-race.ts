// Racing a station's stream lines: one at a time, or two with a hedged start
// of the second, each within its own time-out and all within the session's
// deadline. The first line that plays wins; the others are disposed.

export type RadioFailureReason = "timeout" | "unavailable" | "unreadable" | "network" | "lookup";

/** The order in which noted reasons decide what a lost race reports. */
const REASON_ORDER: readonly RadioFailureReason[] = ["timeout", "unavailable", "unreadable", "network", "lookup"];

export class RadioFailure extends Error {
  readonly reason: RadioFailureReason;
  readonly status: number | null;
  constructor(reason: RadioFailureReason, status: number | null = null) {
    super(`radio ${reason}`);
    this.name = "RadioFailure";
    this.reason = reason;
    this.status = status;
  }
}

/** A line is not started with less time than this left. */
export const MIN_LINE_TIME_MS = 750;

export interface StreamLine {
  url: string;
  isHls: boolean;
}

export interface LineAttempt {
  /** Resolves when the line first plays; rejects when it fails or is disposed. */
  ready: Promise<void>;
  dispose(): void;
}

export interface RaceOptions<L> {
  signal: AbortSignal;
  /** A time of `now`. */
  deadline: number;
  lineTimeoutMs(line: L): number;
  /** Absent: one line at a time. */
  hedgeMs?: number;
  now?: () => number;
}

export interface RaceResult<A, L> {
  attempt: A;
  /** The lines that neither won nor failed (untried, or still running when the race was decided). */
  alternates: L[];
}

export function raceStreamLines<L, A extends LineAttempt>(
  lines: readonly L[],
  start: (line: L, timeoutMs: number) => A,
  options: RaceOptions<L>,
): Promise<RaceResult<A, L>> {
  const { signal, deadline, hedgeMs } = options;
  const now = options.now ?? (() => performance.now());
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(signal.reason);
      return;
    }
    const parallel = hedgeMs === undefined ? 1 : 2;
    const untried = [...lines];
    const running = new Map<A, L>();
    const failed = new Set<L>();
    const reasons = new Set<RadioFailureReason>();
    let settled = false;
    let hedgeTimer: ReturnType<typeof setTimeout> | undefined;

    // A race that ends without a winner also ends the lines still running:
    // nobody else holds them, and they would go on loading muted.
    const finish = (action: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(hedgeTimer);
      clearTimeout(deadlineTimer);
      signal.removeEventListener("abort", onAbort);
      for (const other of running.keys()) other.dispose();
      running.clear();
      action();
    };
    const deadlineTimer = setTimeout(
      () => finish(() => reject(new RadioFailure("timeout"))),
      Math.max(0, deadline - now()),
    );
    const onAbort = () => finish(() => reject(signal.reason));
    signal.addEventListener("abort", onAbort, { once: true });

    const note = (error: unknown) => reasons.add(error instanceof RadioFailure ? error.reason : "unreadable");

    const win = (attempt: A) => {
      if (settled || !running.has(attempt)) return;
      const winner = running.get(attempt) as L;
      running.delete(attempt);
      finish(() => resolve({ attempt, alternates: lines.filter((l) => l !== winner && !failed.has(l)) }));
    };
    const lose = (attempt: A, error: unknown) => {
      if (settled || !running.has(attempt)) return;
      failed.add(running.get(attempt) as L);
      running.delete(attempt);
      attempt.dispose();
      note(error);
      launch();
    };

    function launch(): void {
      if (settled) return;
      while (running.size < parallel && untried.length > 0) {
        clearTimeout(hedgeTimer);
        hedgeTimer = undefined;
        const line = untried.shift() as L;
        const time = Math.min(options.lineTimeoutMs(line), deadline - now());
        if (time < MIN_LINE_TIME_MS) {
          reasons.add("timeout");
          untried.length = 0;
          break;
        }
        let attempt: A;
        try {
          attempt = start(line, time);
        } catch (error) {
          failed.add(line);
          note(error);
          continue;
        }
        running.set(attempt, line);
        attempt.ready.then(
          () => win(attempt),
          (error: unknown) => lose(attempt, error),
        );
        if (hedgeMs !== undefined && untried.length > 0 && running.size < 2) hedgeTimer = setTimeout(launch, hedgeMs);
        break;
      }
      if (running.size === 0 && untried.length === 0) {
        const first = REASON_ORDER.find((r) => reasons.has(r)) ?? "lookup";
        finish(() => reject(new RadioFailure(first)));
      }
    }
    launch();
  });
}
