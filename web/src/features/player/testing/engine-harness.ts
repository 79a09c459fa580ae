// Drives the real audio engine inside a page for media tests: in Chromium
// outside the shell, and inside the desktop program (WebDriver injects this
// bundle into the main window). Each scenario returns plain data; the test
// side asserts on it. Not part of any window's own code.
import { RequestForwarderClient } from "@/features/player/forwarder/request-forwarder-client";
import { AudioController, createAudioController, type PlaybackLogger } from "@/features/player/audio/audio-controller";
import type { MediaIssue, MediaSource } from "@/features/player/audio/playback-types";
import { createRequestForwarderService } from "@/shared/forwarder/request-forwarder-service";
import { RendererLogger } from "@/shared/logger/renderer-logger";
import { getService } from "@/shared/services";
import { PlayerState } from "@/shared/music/records";
import { assetProtocolBase, pathToAssetUrl } from "@/shared/path/paths";

interface LogRecord {
  level: string;
  event: string;
  fields: Record<string, unknown>;
}

/** Keeps the engine's entries for the test and passes them on to the diagnostics log. */
class MemoryLogger implements PlaybackLogger {
  records: LogRecord[] = [];
  private readonly log = new RendererLogger(getService("@infra/logger"));
  private push(level: "info" | "warn" | "error", args: unknown[]) {
    const fields = (args[1] ?? {}) as Record<string, unknown>;
    this.records.push({ level, event: String(fields.event), fields });
    this.log[level](...args);
  }
  info = (...args: unknown[]) => this.push("info", args);
  warn = (...args: unknown[]) => this.push("warn", args);
  error = (...args: unknown[]) => this.push("error", args);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(check: () => boolean, timeoutMs: number): Promise<boolean> {
  const end = performance.now() + timeoutMs;
  while (performance.now() < end) {
    if (check()) return true;
    await sleep(50);
  }
  return check();
}

export interface RouteResult {
  route: unknown;
  diagnosticId: string;
  started: boolean;
  failure: string | null;
  issue: MediaIssue | null;
  src: string;
  before: number;
  after: number;
  state: number;
}

export interface ControlsResult {
  paused: { elementPaused: boolean; state: number; heldTime: boolean };
  seek: { from: number; target: number; currentTime: number };
  volume: number;
  speed: { playbackRate: number; defaultPlaybackRate: number };
  resumed: { advanced: boolean; state: number };
}

interface SeekAheadResult {
  duration: number;
  landed: number;
  playsOn: boolean;
  pausedAt: number;
  resumed: boolean;
  after: number;
  state: number;
}

class EngineHarness {
  private controller: AudioController | null = null;
  private logger = new MemoryLogger();
  private forwarder: RequestForwarderClient | null = null;

  /**
   * Sets up the forwarder client: the host's forwarder, or none (a forwarder
   * that never binds, for the routes used before it is ready). Resolves whether
   * it became ready within the time.
   */
  async setup(
    options: { forwarder?: "host" | "none"; waitMs?: number } = {},
  ): Promise<{ forwarderReady: boolean; assetBase: string }> {
    const none = options.forwarder === "none";
    this.forwarder = new RequestForwarderClient({
      service: none
        ? { getPort: async () => null, getToken: async () => null, onPortChanged: () => () => {} }
        : createRequestForwarderService(),
      assetOrigin: assetProtocolBase,
    });
    await this.forwarder.setup();
    if (options.waitMs) await until(() => this.forwarder!.isReady(), options.waitMs);
    this.fresh();
    return { forwarderReady: this.forwarder.isReady(), assetBase: assetProtocolBase() };
  }

  private fresh(): AudioController {
    this.controller?.destroy();
    this.logger = new MemoryLogger();
    const element = document.createElement("audio");
    document.body.appendChild(element);
    this.controller = createAudioController("web-audio", {
      forwarder: this.forwarder!,
      logger: this.logger,
      assetBase: assetProtocolBase(),
    });
    return this.controller;
  }

  assetUrl(path: string): string {
    return pathToAssetUrl(path);
  }

  /** Loads a source, plays until progress is confirmed, then lets it run a while. */
  async playSource(media: MediaSource, runMs = 1500, startTimeoutMs = 15000): Promise<RouteResult> {
    const controller = this.fresh();
    const logger = this.logger;
    let issue: MediaIssue | null = null;
    controller.on("error", (_code, found) => (issue = found));
    let failure: string | null = null;
    let started = false;
    try {
      controller.setTrackSource(media, { platform: "test" });
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), startTimeoutMs);
      try {
        await controller.playUntilProgress(abort.signal);
        started = true;
      } finally {
        clearTimeout(timer);
      }
    } catch (error) {
      failure = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    }
    const before = controller.element.currentTime;
    if (started) await sleep(runMs);
    return {
      route: logger.records.find((r) => r.event === "source-route")?.fields.route ?? null,
      diagnosticId: controller.diagnosticId,
      started,
      failure,
      issue,
      src: controller.element.currentSrc,
      before,
      after: controller.element.currentTime,
      state: controller.playerState,
    };
  }

  /** Pause, seek, volume and speed on the playing source. */
  async controls(): Promise<ControlsResult> {
    const controller = this.controller!;
    const element = controller.element;
    controller.pause();
    const pausedAt = element.currentTime;
    await sleep(700);
    const paused = {
      elementPaused: element.paused,
      state: controller.playerState,
      heldTime: Math.abs(element.currentTime - pausedAt) < 0.05,
    };
    // Back into the part already played: some media stacks (WebKitGTK over
    // GStreamer with no sound card) only know the duration up to the position.
    const target = 0.5;
    const seeked = new Promise((resolve) => element.addEventListener("seeked", resolve, { once: true }));
    controller.seekTo(target);
    await Promise.race([seeked, sleep(5000)]);
    const seek = { from: pausedAt, target, currentTime: element.currentTime };
    controller.setVolume(0.3);
    controller.setSpeed(1.5);
    const volume = element.volume;
    const speed = { playbackRate: element.playbackRate, defaultPlaybackRate: element.defaultPlaybackRate };
    const from = element.currentTime;
    controller.play();
    const advanced = await until(() => element.currentTime > from + 0.3, 5000);
    // Playing is confirmed by progress seen after the resume, a moment later.
    await until(() => controller.playerState === 1, 3000);
    return { paused, seek, volume, speed, resumed: { advanced, state: controller.playerState } };
  }

  /**
   * On the playing source: the duration the element reports, a seek ahead to
   * `target` with play going on from there, then a pause and a resume.
   */
  async seekAheadAndResume(target: number): Promise<SeekAheadResult> {
    const controller = this.controller!;
    const element = controller.element;
    const duration = element.duration;
    const seeked = new Promise((resolve) => element.addEventListener("seeked", resolve, { once: true }));
    controller.seekTo(target);
    await Promise.race([seeked, sleep(5000)]);
    const landed = element.currentTime;
    const playsOn = await until(() => element.currentTime > landed + 0.5 && !element.paused, 5000);
    controller.pause();
    await sleep(1000);
    const pausedAt = element.currentTime;
    controller.play();
    const resumed = await until(() => element.currentTime > pausedAt + 0.5, 5000);
    // The engine calls it playing on its next progress check after the
    // position moves; read the state once that has had its turn.
    await until(() => controller.playerState === PlayerState.Playing, 2000);
    return { duration, landed, playsOn, pausedAt, resumed, after: element.currentTime, state: controller.playerState };
  }

  /** Waits for the current source's failure (the stall watch runs on its own clock). */
  async waitForFailure(timeoutMs: number): Promise<{ issue: MediaIssue | null; failures: number }> {
    const controller = this.controller!;
    let issue: MediaIssue | null = null;
    const done = new Promise<void>((resolve) =>
      controller.once("error", (_code, found) => {
        issue = found;
        resolve();
      }),
    );
    await Promise.race([done, sleep(timeoutMs)]);
    return { issue, failures: this.logger.records.filter((r) => r.event === "playback-failed").length };
  }

  events(): string[] {
    return this.logger.records.map((r) => r.event);
  }

  private job: { done: boolean; ok?: boolean; value?: unknown; error?: string } | null = null;

  /**
   * Starts a scenario without waiting for it, for drivers whose script calls
   * time out sooner than a scenario runs; `poll` answers its outcome once done.
   */
  start(name: "setup" | "playSource" | "controls" | "seekAheadAndResume" | "waitForFailure", ...args: unknown[]): void {
    const job: NonNullable<EngineHarness["job"]> = { done: false };
    this.job = job;
    const run = (this[name] as (...a: unknown[]) => Promise<unknown>).apply(this, args);
    run.then(
      (value) => Object.assign(job, { done: true, ok: true, value }),
      (error: unknown) => Object.assign(job, { done: true, ok: false, error: String(error) }),
    );
  }

  poll(): EngineHarness["job"] {
    return this.job;
  }
}

(window as unknown as { __playbackHarness: EngineHarness }).__playbackHarness = new EngineHarness();
