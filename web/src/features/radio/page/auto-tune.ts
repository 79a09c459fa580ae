// Tuning by moving the scene: when a drag or zoom ends, the station under the
// crosshair is selected, and once the view has settled it is played, never
// sooner than a while after the last start so that a quick series of moves
// does not open a stream per move.
export type TuningState = "idle" | "interacting" | "settling" | "locked";

export const SETTLE_MS = 700;
export const MIN_START_GAP_MS = 1200;

export interface AutoTunerHost {
  now(): number;
  /** The node key under the crosshair now. */
  centerKey(): string | null;
  /** Whether an end of interaction may tune: no panel or drawer open. */
  mayTune(): boolean;
  /** Whether a settled tune may play: the page is visible. */
  visible(): boolean;
  select(key: string): void;
  play(key: string): void;
  onState(state: TuningState): void;
}

export class AutoTuner {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastStart = Number.NEGATIVE_INFINITY;
  private state: TuningState = "idle";
  private lockedFlag = false;

  constructor(private readonly host: AutoTunerHost) {}

  get locked(): boolean {
    return this.lockedFlag;
  }

  setLocked(locked: boolean): void {
    this.lockedFlag = locked;
    if (locked) this.cancel();
    this.set(locked ? "locked" : "idle");
  }

  /** A successful start of any station, by hand or by tuning. */
  noteStart(): void {
    this.lastStart = this.host.now();
  }

  interactionStart(): void {
    this.clear();
    this.set(this.lockedFlag ? "locked" : "interacting");
  }

  interactionEnd(key: string | null): void {
    this.clear();
    if (this.lockedFlag || !key || !this.host.mayTune()) {
      this.set(this.lockedFlag ? "locked" : "idle");
      return;
    }
    this.host.select(key);
    this.set("settling");
    this.timer = setTimeout(() => this.settle(key), SETTLE_MS);
  }

  /** Drops a pending tune (inputs changed, page left). */
  cancel(): void {
    this.clear();
    if (this.state !== "locked") this.set("idle");
  }

  private settle(fallback: string): void {
    this.timer = null;
    const key = this.host.centerKey() ?? fallback;
    if (this.lockedFlag || !this.host.visible()) {
      this.set(this.lockedFlag ? "locked" : "idle");
      return;
    }
    const wait = this.lastStart + MIN_START_GAP_MS - this.host.now();
    if (wait > 0) {
      this.timer = setTimeout(() => this.settle(key), wait);
      return;
    }
    this.set("idle");
    this.host.select(key);
    this.host.play(key);
  }

  private clear(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private set(state: TuningState): void {
    this.state = state;
    this.host.onState(state);
  }
}
