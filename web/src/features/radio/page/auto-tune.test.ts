// Tuning by moving the scene, on a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AutoTuner, MIN_START_GAP_MS, SETTLE_MS, type AutoTunerHost, type TuningState } from "./auto-tune";

function harness(overrides: Partial<AutoTunerHost> = {}) {
  const log: string[] = [];
  const states: TuningState[] = [];
  let centre: string | null = "b";
  const host: AutoTunerHost = {
    now: () => Date.now(),
    centerKey: () => centre,
    mayTune: () => true,
    visible: () => true,
    select: (key) => log.push(`select ${key}`),
    play: (key) => log.push(`play ${key}`),
    onState: (state) => states.push(state),
    ...overrides,
  };
  const tuner = new AutoTuner(host);
  return { tuner, log, states, setCentre: (key: string | null) => (centre = key) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("auto-tuning", () => {
  it("selects the released key at once and plays the centre's station once settled", () => {
    const { tuner, log, states } = harness();
    tuner.interactionStart();
    tuner.interactionEnd("a");
    expect(log).toEqual(["select a"]);
    expect(states).toEqual(["interacting", "settling"]);
    vi.advanceTimersByTime(SETTLE_MS - 1);
    expect(log).toEqual(["select a"]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(["select a", "select b", "play b"]);
    expect(states.at(-1)).toBe("idle");
  });

  it("falls back to the released key when nothing is under the centre after settling", () => {
    const { tuner, log, setCentre } = harness();
    tuner.interactionEnd("a");
    setCentre(null);
    vi.advanceTimersByTime(SETTLE_MS);
    expect(log).toEqual(["select a", "select a", "play a"]);
  });

  it("waits until the minimum gap after the last start has passed", () => {
    const { tuner, log } = harness();
    tuner.noteStart();
    tuner.interactionEnd("a");
    vi.advanceTimersByTime(SETTLE_MS);
    expect(log).toEqual(["select a"]);
    vi.advanceTimersByTime(MIN_START_GAP_MS - SETTLE_MS - 1);
    expect(log).toEqual(["select a"]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(["select a", "select b", "play b"]);
  });

  it("drops a pending tune when a new gesture starts", () => {
    const { tuner, log } = harness();
    tuner.interactionEnd("a");
    vi.advanceTimersByTime(SETTLE_MS - 100);
    tuner.interactionStart();
    vi.advanceTimersByTime(5000);
    expect(log).toEqual(["select a"]);
  });

  it.each([
    ["locked", (t: AutoTuner) => t.setLocked(true), {}, "locked"],
    ["a panel or drawer is open", () => undefined, { mayTune: () => false }, "idle"],
  ] as const)("never tunes while %s", (_, prepare, host, rest) => {
    const { tuner, log, states } = harness(host);
    prepare(tuner);
    tuner.interactionStart();
    tuner.interactionEnd("a");
    vi.advanceTimersByTime(5000);
    expect(log).toEqual([]);
    expect(states.at(-1)).toBe(rest);
  });

  it("does not play when the lock comes on or the page hides while settling, nor without a key", () => {
    let visible = true;
    const { tuner, log } = harness({ visible: () => visible });
    tuner.interactionEnd("a");
    visible = false;
    vi.advanceTimersByTime(SETTLE_MS);
    tuner.interactionEnd(null);
    vi.advanceTimersByTime(SETTLE_MS);
    visible = true;
    tuner.interactionEnd("c");
    tuner.setLocked(true);
    vi.advanceTimersByTime(5000);
    expect(log).toEqual(["select a", "select c"]);
  });
});
