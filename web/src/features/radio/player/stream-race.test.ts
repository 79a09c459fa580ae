import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RadioFailure, raceStreamLines, type LineAttempt } from "./stream-race";

/** Lines that play or fail when the test says so, with a log of starts and disposals. */
function lab() {
  const log: string[] = [];
  const controls = new Map<string, { play(): void; fail(reason: RadioFailure | Error): void }>();
  const start = (line: string, timeoutMs: number): LineAttempt => {
    log.push(`start ${line} ${timeoutMs} @${Date.now()}`);
    if (line.startsWith("throws")) throw new Error("no element");
    let play!: () => void;
    let fail!: (e: unknown) => void;
    const ready = new Promise<void>((resolve, reject) => ((play = resolve), (fail = reject)));
    controls.set(line, { play, fail });
    return { ready, dispose: () => log.push(`dispose ${line}`) };
  };
  return { log, start, line: (name: string) => controls.get(name)! };
}

const options = (signal: AbortSignal, extra: { hedgeMs?: number; deadlineIn?: number; lineMs?: number } = {}) => ({
  signal,
  deadline: Date.now() + (extra.deadlineIn ?? 14_000),
  lineTimeoutMs: () => extra.lineMs ?? 6_500,
  hedgeMs: extra.hedgeMs,
  now: () => Date.now(),
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe("raceStreamLines", () => {
  it("hedges a stalled first line: the second starts after the hedge delay and the first to play wins", async () => {
    const { log, start, line } = lab();
    const race = raceStreamLines(["a", "b", "c"], start, options(new AbortController().signal, { hedgeMs: 3500 }));
    await vi.advanceTimersByTimeAsync(3499);
    expect(log).toEqual(["start a 6500 @0"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(["start a 6500 @0", "start b 6500 @3500"]);
    line("b").play();
    const { alternates } = await race;
    // a was still running (disposed, kept as an alternate), c never started.
    expect(alternates).toEqual(["a", "c"]);
    expect(log.at(-1)).toBe("dispose a");
  });

  it("a failed line makes room at once; the reason reported is the most telling one noted", async () => {
    const { log, start, line } = lab();
    const race = raceStreamLines(["a", "throws", "b"], start, options(new AbortController().signal));
    const outcome = expect(race).rejects.toMatchObject({ reason: "unavailable" });
    line("a").fail(new RadioFailure("network"));
    await vi.advanceTimersByTimeAsync(0);
    line("b").fail(new RadioFailure("unavailable"));
    await outcome;
    expect(log.filter((l) => l.startsWith("start"))).toEqual([
      "start a 6500 @0",
      "start throws 6500 @0",
      "start b 6500 @0",
    ]);
  });

  it("no line starts with less than 750 ms left: the race ends with a time-out", async () => {
    const { log, start } = lab();
    const race = raceStreamLines(["a"], start, options(new AbortController().signal, { deadlineIn: 700 }));
    await expect(race).rejects.toMatchObject({ reason: "timeout" });
    expect(log).toEqual([]);
  });

  it("the deadline and an abort end the race and every line still running", async () => {
    const { log, start } = lab();
    const timed = raceStreamLines(
      ["a", "b"],
      start,
      options(new AbortController().signal, { hedgeMs: 1000, deadlineIn: 5000 }),
    );
    const timedOut = expect(timed).rejects.toMatchObject({ reason: "timeout" });
    await vi.advanceTimersByTimeAsync(5000);
    await timedOut;
    expect(log.filter((l) => l.startsWith("dispose"))).toEqual(["dispose a", "dispose b"]);
    // The line time is what is left of the session when it is less than the line's own.
    expect(log[1]).toBe("start b 4000 @1000");

    const controller = new AbortController();
    const aborted = raceStreamLines(["c"], start, options(controller.signal));
    controller.abort(new Error("new station"));
    await expect(aborted).rejects.toThrow("new station");
    expect(log.at(-1)).toBe("dispose c");
    expect(vi.getTimerCount()).toBe(0);
  });
});
