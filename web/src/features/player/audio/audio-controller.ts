// The audio engine: one media source at a time on one audio element of the
// main window. It decides how a source reaches the element, confirms that
// playback really started, notices stalls, turns every failure into one
// `error` event with a `MediaIssue`, and writes a "[playback]" diagnostics
// entry for each step. Queues, plugins and retries belong to the player.
//
// Routes, in the order they are tried:
//   HLS         hls.js over MSE (with the source's headers on every request),
//               else the element's own HLS, else unsupported. A public-only
//               stream (every source from outside this computer: radio,
//               scripts, helpers, the account): hls.js loading everything
//               through the forwarder, else unsupported.
//   forwarder   remote http(s) through the loopback forwarder once it is ready;
//               a public-only source has no other route.
//   direct      remote http(s) without headers while the forwarder is not ready.
//   fetch-blob  remote http(s) with headers while the forwarder is not ready:
//               fetched into memory, at most MAX_IN_MEMORY_MEDIA_BYTES.
//   asset       local files and downloads (see asset-route.ts): through the
//               forwarder's file route once it is ready, else from memory.
//   direct      blob:, data: and anything else.
import EventEmitter from "eventemitter3";
import type Hls from "hls.js";
import type { ErrorData } from "hls.js";
import { forwardedHlsLoader } from "@/shared/forwarder/forwarded-hls-loader";
import { MediaErrorCode, PlayerState } from "@/shared/music/records";
import { assetRouteFor, assetUrlToPath, isAssetUrl } from "./asset-route";
import {
  MAX_IN_MEMORY_MEDIA_BYTES,
  MediaFetchStatusError,
  MediaTooLargeError,
  fetchMediaIntoMemory,
} from "./memory-fetch";
import { PlaybackError, type MediaIssue, type MediaSource, type TrackInfo } from "./playback-types";
import {
  buildHeaders,
  chooseHlsRoute,
  describeError,
  diagnosticSourceOf,
  extractBasicAuth,
  isHls,
  issueFromFetchStatus,
  type DiagnosticSource,
} from "./source-routes";

export const START_PROGRESS_TIMEOUT = 2000;
export const STALL_TIMEOUT = 12000;
const WATCH_INTERVAL = 1000;
const HEARTBEAT_INTERVAL = 30_000;

/** The forwarder client as the engine uses it. */
export interface MediaForwarder {
  isReady(): boolean;
  isProxyRequired(url: string): boolean;
  buildProxyUrl(
    url: string,
    headers: Record<string, string> | null,
    publicOnly?: boolean,
    diagnosticId?: string,
  ): string;
  /** The forwarder address of a local file, or null while the forwarder is not ready. */
  buildLocalFileUrl(path: string, diagnosticId?: string): string | null;
}

export interface PlaybackLogger {
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface AudioControllerOptions {
  forwarder: MediaForwarder;
  logger: PlaybackLogger;
  /** Base address of the shell's asset protocol (for example "asset://localhost"). */
  assetBase: string;
  /** The element to drive; one is created when absent. */
  element?: HTMLAudioElement;
  /** Windows only: the engine drives the system media controls itself. */
  systemMediaControls?: boolean;
  maxInMemoryBytes?: number;
  /** Tells whether hls.js can run here; tests of the fallback pin it. */
  hlsSupported?: () => boolean;
}

export interface AudioControllerEvents {
  stateChange: [PlayerState];
  started: [];
  progressed: [];
  timeUpdate: [{ currentTime: number; duration: number }];
  ended: [];
  error: [MediaErrorCode, MediaIssue];
  blocked: [];
  volumeChange: [number];
  speedChange: [number];
}

type SessionState = "none" | "paused" | "playing";

export const playbackSessionId = `${Date.now().toString(36)}-${Array.from({ length: 6 }, () =>
  Math.floor(Math.random() * 36).toString(36),
).join("")}`;

const monotonic = (): number => (typeof performance !== "undefined" ? performance.now() : Date.now());
const ELEMENT_EVENTS = [
  "loadstart",
  "loadedmetadata",
  "loadeddata",
  "canplay",
  "playing",
  "pause",
  "waiting",
  "stalled",
  "seeking",
  "seeked",
  "ended",
  "abort",
  "emptied",
  "error",
] as const;

type HlsLibrary = typeof import("hls.js");
let hlsLibrary: HlsLibrary | null = null;
let hlsLoading: Promise<HlsLibrary> | null = null;

/** hls.js is a third of the main window's script and only HLS streams need it: it loads on first use. */
function loadHlsLibrary(): Promise<HlsLibrary> {
  hlsLoading ??= import("hls.js").then((library) => (hlsLibrary = library));
  return hlsLoading;
}

export function createAudioController(key: string, options: AudioControllerOptions): AudioController {
  if (key !== "web-audio") throw new Error(`Unknown audio controller: ${key}`);
  return new AudioController(options);
}

export class AudioController extends EventEmitter<AudioControllerEvents> {
  readonly element: HTMLAudioElement;
  private hls: Hls | null = null;
  private state: PlayerState = PlayerState.None;
  private sourceId = 0;
  private playRequestId = 0;
  private sourceFetch: AbortController | null = null;
  private blobUrl: string | null = null;
  private playRequested = false;
  private sourceFailed = false;
  private observedPlaying = false;
  private confirmedProgress = false;
  private pendingSeek: number | null = null;
  private watchTimer: ReturnType<typeof setInterval> | null = null;
  private lastPlaybackTime = 0;
  // The position a stopped player shows: taken when playback stops, moved
  // only by a seek. WebKitGTK's element may go on reporting a position that
  // moves for a moment after a pause (its pipeline settling), with a
  // timeupdate; a paused player's position stands still all the same.
  private heldPosition: number | null = null;
  /** The element still names an address it was told to let go of (see `clearSource`). */
  private releasePending = false;
  private lastProgressAt = 0;
  private lastHeartbeatAt = 0;
  private sourceAssignedAt = 0;
  private diagnosticPlatform: string | null = null;
  private diagnosticSource: DiagnosticSource = null;
  private readonly forwarder: MediaForwarder;
  private readonly logger: PlaybackLogger;
  private readonly assetBase: string;
  private readonly mediaSession: boolean;
  private readonly maxInMemoryBytes: number;
  /** Whether MSE playback of HLS works; unset: hls.js answers, once loaded. */
  private readonly hlsSupported: (() => boolean) | undefined;
  private readonly elementListeners: Array<[string, EventListener]> = [];

  constructor(options: AudioControllerOptions) {
    super();
    this.forwarder = options.forwarder;
    this.logger = options.logger;
    this.assetBase = options.assetBase;
    this.mediaSession = options.systemMediaControls ?? false;
    this.maxInMemoryBytes = options.maxInMemoryBytes ?? MAX_IN_MEMORY_MEDIA_BYTES;
    this.hlsSupported = options.hlsSupported;
    this.element = options.element ?? document.createElement("audio");
    this.element.preload = "auto";
    this.element.controls = false;
    this.attachElementEvents();
  }

  // ---- read-only state -----------------------------------------------------

  get playerState(): PlayerState {
    return this.state;
  }

  get hasSource(): boolean {
    if (this.sourceFailed || this.releasePending) return false;
    const src = this.element.currentSrc || this.element.getAttribute("src") || "";
    return src !== "" && src !== (typeof location !== "undefined" ? location.href : "");
  }

  get diagnosticId(): string {
    return `${playbackSessionId}:${this.sourceId}`;
  }

  // ---- tracks and sources --------------------------------------------------

  prepareTrack(music: TrackInfo): void {
    this.diagnosticPlatform = music.platform ?? null;
    this.diagnosticSource = null;
    this.logPlayback("prepare-track");
    if (this.mediaSession) this.setSessionMetadata(music);
    this.clearSource(true);
    this.setPlayerState(PlayerState.None);
    this.setSessionState("none");
  }

  setTrackSource(media: MediaSource, music: TrackInfo): void {
    this.clearSource();
    const sourceId = this.sourceId;
    this.diagnosticPlatform = music.platform ?? null;
    this.diagnosticSource = diagnosticSourceOf(media.url);
    this.sourceAssignedAt = this.lastHeartbeatAt = monotonic();
    const hls = isHls(media);
    this.logPlayback("source-assigned", {
      quality: media.quality ?? null,
      isHls: hls,
      hasHeaders: Object.keys(media.headers ?? {}).length > 0 || !!media.userAgent,
    });

    const { url, authorization } = extractBasicAuth(media.url);
    const headers = buildHeaders(media, authorization);
    const hasHeaders = headers !== null;

    const publicOnly = media.publicOnly === true;
    if (publicOnly && !this.forwarder.isProxyRequired(url)) {
      // A source from outside names a remote http(s) address or nothing: not
      // a file of this computer (asset address) nor any other scheme.
      this.logPlayback("source-route", { route: "refused" });
      this.sourceFailed = true;
      throw new PlaybackError("media", { kind: "unsupported-resource" });
    }
    if (hls) {
      if (this.hlsSupported || hlsLibrary) {
        if (!this.routeHls(url, headers, sourceId, publicOnly)) {
          this.sourceFailed = true;
          throw new PlaybackError("media", { kind: "unsupported-resource" });
        }
        return;
      }
      // The first HLS stream waits for the library, then takes its route.
      loadHlsLibrary().then(
        () => {
          if (sourceId === this.sourceId && !this.routeHls(url, headers, sourceId, publicOnly))
            this.failPlayback({ kind: "unsupported-resource" });
        },
        () => {
          if (sourceId === this.sourceId) this.failPlayback({ kind: "unsupported-resource" });
        },
      );
      return;
    }

    if (isAssetUrl(url, this.assetBase) && assetRouteFor(this.assetBase) === "host") {
      const path = assetUrlToPath(url, this.assetBase);
      const served = path === null ? null : this.forwarder.buildLocalFileUrl(path, this.diagnosticId);
      if (served) {
        this.logPlayback("source-route", { route: "asset-forwarder" });
        this.setElementSource(served);
        return;
      }
      this.logPlayback("source-route", { route: "asset-blob" });
      this.loadIntoMemory(url, null, sourceId);
      return;
    }

    if (this.forwarder.isProxyRequired(url)) {
      const proxied = this.forwarder.buildProxyUrl(url, headers, publicOnly, this.diagnosticId);
      if (proxied !== url) {
        this.logPlayback("source-route", { route: "forwarder", hasHeaders });
        this.setElementSource(proxied);
      } else if (publicOnly) {
        // Only the forwarder holds such a source to public addresses.
        this.logPlayback("source-route", { route: "forwarder", forwarderReady: false });
        this.sourceFailed = true;
        throw new PlaybackError("media", { kind: "unsupported-resource" });
      } else if (!hasHeaders) {
        this.logPlayback("source-route", { route: "direct", forwarderReady: false });
        this.setElementSource(url);
      } else {
        this.logPlayback("source-route", { route: "fetch-blob", forwarderReady: false });
        this.loadIntoMemory(url, headers, sourceId);
      }
      return;
    }

    this.logPlayback("source-route", { route: "direct" });
    this.setElementSource(url);
  }

  /**
   * Starts an HLS stream on the route it can take; false when it has none. A
   * public-only stream loads every playlist and segment through the
   * forwarder, so it needs hls.js and a ready forwarder; the element's own
   * HLS would fetch them directly.
   */
  private routeHls(
    url: string,
    headers: Record<string, string> | null,
    sourceId: number,
    publicOnly: boolean,
  ): boolean {
    if (publicOnly) {
      const usable = this.hlsSupported ? this.hlsSupported() : (hlsLibrary?.default.isSupported() ?? false);
      if (!usable || !this.forwarder.isReady()) return false;
      this.logPlayback("source-route", { route: "hls-forwarded" });
      this.loadHls(url, headers, sourceId, true);
      return true;
    }
    const route = chooseHlsRoute({
      hlsSupported: this.hlsSupported ? this.hlsSupported() : (hlsLibrary?.default.isSupported() ?? false),
      hasHeaders: headers !== null,
      canPlayType: (type) => this.element.canPlayType(type),
    });
    if (route === "mse") {
      this.logPlayback("source-route", { route: "hls", hasHeaders: headers !== null });
      this.loadHls(url, headers, sourceId);
      return true;
    }
    if (route === "native") {
      this.logPlayback("source-route", { route: "hls-native" });
      this.setElementSource(url);
      return true;
    }
    return false;
  }

  private setElementSource(url: string): void {
    this.element.src = url;
  }

  private loadHls(url: string, headers: Record<string, string> | null, sourceId: number, forwarded = false): void {
    if (!hlsLibrary) {
      void loadHlsLibrary().then(
        () => sourceId === this.sourceId && this.loadHls(url, headers, sourceId, forwarded),
        () => sourceId === this.sourceId && this.failPlayback({ kind: "unsupported-resource" }),
      );
      return;
    }
    const { default: HlsPlayer, Events: HlsEvents, ErrorTypes } = hlsLibrary;
    const diagnosticId = this.diagnosticId;
    const hls = new HlsPlayer(
      forwarded
        ? {
            loader: forwardedHlsLoader(HlsPlayer.DefaultConfig.loader, (target) =>
              this.forwarder.isReady() ? this.forwarder.buildProxyUrl(target, headers, true, diagnosticId) : null,
            ),
          }
        : headers
          ? {
              xhrSetup: (xhr) => {
                for (const [name, value] of Object.entries(headers)) {
                  try {
                    xhr.setRequestHeader(name, value);
                  } catch {
                    // A header the web view refuses to set stays off; the rest go.
                  }
                }
              },
            }
          : {},
    );
    this.hls = hls;
    hls.attachMedia(this.element);
    hls.on(HlsEvents.MANIFEST_PARSED, () => {
      if (sourceId === this.sourceId && this.playRequested) this.playAudio();
    });
    hls.on(HlsEvents.ERROR, (_event, data: ErrorData) => {
      if (sourceId !== this.sourceId) return;
      this.logPlayback("hls-error", { error: describeError(data) }, "warn");
      if (!data.fatal) return;
      const status = (data.response as { code?: unknown } | undefined)?.code;
      this.failPlayback({
        kind: "hls-error",
        type: data.type,
        details: data.details,
        ...(typeof status === "number" ? { status } : {}),
        network: data.type === ErrorTypes.NETWORK_ERROR,
      });
    });
    hls.loadSource(url);
  }

  private loadIntoMemory(url: string, headers: Record<string, string> | null, sourceId: number): void {
    const controller = new AbortController();
    this.sourceFetch = controller;
    const current = () => sourceId === this.sourceId && !controller.signal.aborted;
    fetchMediaIntoMemory(url, {
      headers,
      signal: controller.signal,
      maxBytes: this.maxInMemoryBytes,
      onResponse: (status) => {
        if (current()) this.logPlayback("fetch-response", { status });
      },
    }).then(
      (blob) => {
        if (!current()) return;
        this.sourceFetch = null;
        this.logPlayback("fetch-complete", { bytes: blob.size });
        this.blobUrl = URL.createObjectURL(blob);
        this.setElementSource(this.blobUrl);
        if (this.playRequested) this.playAudio();
      },
      (error: unknown) => {
        if (!current()) return;
        this.sourceFetch = null;
        if (error instanceof MediaFetchStatusError) {
          this.failPlayback(issueFromFetchStatus(error.status));
        } else if (error instanceof MediaTooLargeError) {
          this.failPlayback({ kind: "fetch-error", details: "response-too-large", network: false });
        } else {
          const issue = (error as { issue?: MediaIssue } | null)?.issue;
          this.failPlayback(issue ?? { kind: "fetch-error", network: true });
        }
      },
    );
  }

  // ---- play, pause, seek ---------------------------------------------------

  play(): void {
    this.logPlayback("play-request");
    this.heldPosition = null;
    if (this.sourceFailed) return;
    if (!this.playRequested) {
      this.playRequestId += 1;
      this.playRequested = true;
      this.observedPlaying = false;
      this.confirmedProgress = false;
      this.startWatch();
    }
    if (this.element.paused || this.element.readyState < HTMLMediaElement.HAVE_FUTURE_DATA) {
      this.setPlayerState(PlayerState.Buffering);
    }
    if (this.hasSource) this.playAudio();
  }

  private playAudio(): void {
    const sourceId = this.sourceId;
    const requestId = this.playRequestId;
    let started: Promise<void> | undefined;
    try {
      started = this.element.play();
    } catch (error) {
      started = Promise.reject(error);
    }
    started?.catch((error: unknown) => {
      if (sourceId !== this.sourceId || requestId !== this.playRequestId || !this.playRequested) return;
      this.logPlayback("play-rejected", { error: describeError(error) }, "warn");
      const name = (error as { name?: unknown } | null)?.name;
      if (name === "AbortError") return;
      if (name === "NotAllowedError") {
        this.pause();
        this.emit("blocked");
        return;
      }
      this.failPlayback({
        kind: "play-rejected",
        ...(typeof name === "string" && /^[\w-]{1,80}$/.test(name) ? { name } : {}),
      });
    });
  }

  playUntilProgress(signal?: AbortSignal): Promise<void> {
    if (signal?.aborted) return Promise.reject(cancellation());
    if (this.state === PlayerState.Playing && this.confirmedProgress) return Promise.resolve();
    if (this.sourceFailed) return Promise.reject(new PlaybackError("media", { kind: "media-error" }));

    const sourceId = this.sourceId;
    return new Promise<void>((resolve, reject) => {
      let startTimer: ReturnType<typeof setTimeout> | null = null;
      let requestId = -1;
      const cleanup = () => {
        this.off("progressed", onProgressed);
        this.off("error", onError);
        this.off("blocked", onBlocked);
        this.off("started", onStarted);
        signal?.removeEventListener("abort", onAbort);
        if (startTimer !== null) clearTimeout(startTimer);
      };
      const onProgressed = () => {
        cleanup();
        resolve();
      };
      const onError = (_code: MediaErrorCode, issue: MediaIssue) => {
        cleanup();
        reject(new PlaybackError("media", issue));
      };
      const onBlocked = () => {
        cleanup();
        reject(new PlaybackError("blocked"));
      };
      const onAbort = () => {
        cleanup();
        if (sourceId === this.sourceId) this.clearSource();
        reject(cancellation());
      };
      const onStarted = () => {
        if (this.confirmedProgress) {
          onProgressed();
          return;
        }
        if (startTimer !== null) return;
        startTimer = setTimeout(() => {
          if (
            sourceId === this.sourceId &&
            requestId === this.playRequestId &&
            this.playRequested &&
            !this.confirmedProgress &&
            !this.element.seeking &&
            this.pendingSeek === null
          ) {
            this.failPlayback({ kind: "startup-no-progress" });
          }
        }, START_PROGRESS_TIMEOUT);
      };
      this.on("progressed", onProgressed);
      this.on("error", onError);
      this.on("blocked", onBlocked);
      this.on("started", onStarted);
      signal?.addEventListener("abort", onAbort, { once: true });
      try {
        this.play();
        requestId = this.playRequestId;
        if (this.observedPlaying && !this.confirmedProgress) onStarted();
      } catch (error) {
        cleanup();
        this.clearSource();
        reject(error);
      }
    });
  }

  pause(): void {
    this.logPlayback("pause-request");
    this.playRequestId += 1;
    this.playRequested = false;
    this.stopWatch();
    this.element.pause();
    this.holdPosition();
    this.setPlayerState(PlayerState.Paused);
    this.setSessionState("paused");
  }

  /** From now on timeupdate reports the element's position of this moment. */
  private holdPosition(): void {
    this.heldPosition = this.element.currentTime;
  }

  seekTo(seconds: number): void {
    if (!Number.isFinite(seconds)) return;
    this.logPlayback("seek-request", { targetTime: seconds });
    this.heldPosition = null;
    this.pendingSeek = Math.max(0, seconds);
    this.applyPendingSeek();
    this.markProgress();
  }

  private applyPendingSeek(): void {
    if (this.pendingSeek === null || this.element.readyState < HTMLMediaElement.HAVE_METADATA) return;
    const duration = this.element.duration;
    const target = Number.isFinite(duration) ? Math.min(this.pendingSeek, duration) : this.pendingSeek;
    this.element.currentTime = target;
    this.markProgress();
    this.logPlayback("seek-applied", { targetTime: target });
    this.pendingSeek = null;
  }

  setVolume(volume: number): void {
    this.element.volume = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 0));
  }

  setSpeed(rate: number): void {
    this.element.defaultPlaybackRate = rate;
    this.element.playbackRate = rate;
  }

  async setSinkId(deviceId: string): Promise<void> {
    const element = this.element as HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };
    if (typeof element.setSinkId === "function") await element.setSinkId(deviceId);
  }

  /**
   * `later`: the element is silenced at once and lets go of the old address
   * in the next task. Releasing a loaded address tears its media pipeline
   * down on this thread (milliseconds to tens of them); a track about to be
   * resolved does that while its lookup is under way instead of before it
   * starts. A source set meanwhile releases it itself.
   */
  clearSource(later = false): void {
    this.sourceId += 1;
    this.playRequestId += 1;
    this.playRequested = false;
    this.sourceFailed = false;
    this.observedPlaying = false;
    this.confirmedProgress = false;
    this.pendingSeek = null;
    this.heldPosition = null;
    this.stopWatch();
    this.sourceFetch?.abort();
    this.sourceFetch = null;
    if (this.hls) {
      this.hls.destroy();
      this.hls = null;
    }
    if (this.blobUrl) {
      URL.revokeObjectURL(this.blobUrl);
      this.blobUrl = null;
    }
    this.element.pause();
    if (later && this.element.hasAttribute("src")) {
      const sourceId = this.sourceId;
      this.releasePending = true;
      setTimeout(() => {
        if (sourceId === this.sourceId) this.releaseElementSource();
      }, 0);
    } else {
      this.releaseElementSource();
    }
    this.setPlayerState(PlayerState.Paused);
    this.setSessionState("paused");
  }

  private releaseElementSource(): void {
    this.releasePending = false;
    if (!this.element.hasAttribute("src")) return;
    this.element.removeAttribute("src");
    this.element.load();
  }

  reset(): void {
    this.logPlayback("reset");
    this.clearSource();
    this.setPlayerState(PlayerState.None);
    if (this.mediaSession) this.clearSessionMetadata();
    this.setSessionState("none");
  }

  destroy(): void {
    this.hls?.destroy();
    this.hls = null;
    this.reset();
    for (const [name, listener] of this.elementListeners) this.element.removeEventListener(name, listener);
    this.elementListeners.length = 0;
    this.removeAllListeners();
  }

  // ---- progress ------------------------------------------------------------

  private markProgress(): void {
    this.lastPlaybackTime = this.element.currentTime;
    this.lastProgressAt = monotonic();
  }

  private observeProgress(force = false): void {
    if (!this.playRequested) return;
    if (!force && this.element.paused) return;
    if (this.element.seeking || this.pendingSeek !== null) return;
    const position = this.element.currentTime;
    if (Math.abs(position - this.lastPlaybackTime) <= 0.01) return;
    const forward = position > this.lastPlaybackTime;
    this.markProgress();
    if (forward && this.observedPlaying && !this.confirmedProgress) {
      this.confirmedProgress = true;
      if (!force) this.setPlayerState(PlayerState.Playing);
      this.emit("progressed");
    } else if (forward && this.confirmedProgress && !force && this.state === PlayerState.Buffering) {
      // WebKitGTK may report "waiting" mid-play and never follow it with
      // "playing"; a position that moves on means playback goes on.
      this.setPlayerState(PlayerState.Playing);
    }
  }

  private startWatch(): void {
    this.stopWatch();
    const sourceId = this.sourceId;
    this.lastProgressAt = monotonic();
    this.watchTimer = setInterval(() => {
      if (sourceId !== this.sourceId) return;
      const now = monotonic();
      if (now - this.lastHeartbeatAt >= HEARTBEAT_INTERVAL) {
        this.lastHeartbeatAt = now;
        this.logPlayback("heartbeat");
      }
      this.observeProgress();
      if (this.confirmedProgress && monotonic() - this.lastProgressAt >= STALL_TIMEOUT) {
        this.failPlayback({ kind: "playback-stalled" });
      }
    }, WATCH_INTERVAL);
  }

  private stopWatch(): void {
    if (this.watchTimer !== null) clearInterval(this.watchTimer);
    this.watchTimer = null;
  }

  // ---- element events ------------------------------------------------------

  private attachElementEvents(): void {
    const on = (name: string, listener: EventListener) => {
      this.element.addEventListener(name, listener);
      this.elementListeners.push([name, listener]);
    };
    for (const name of ELEMENT_EVENTS) on(name, () => this.logPlayback(`media-${name}`));

    on("loadedmetadata", () => this.applyPendingSeek());
    on("playing", () => this.onPlaying());
    on("pause", () => {
      if (!this.playRequested || !this.observedPlaying || !this.hasSource) return;
      if (!this.element.paused || this.element.ended) return;
      this.playRequestId += 1;
      this.playRequested = false;
      this.stopWatch();
      this.holdPosition();
      this.setPlayerState(PlayerState.Paused);
      this.setSessionState("paused");
    });
    on("waiting", () => {
      if (this.playRequested) this.setPlayerState(PlayerState.Buffering);
    });
    on("stalled", () => {
      if (this.playRequested && this.element.readyState < HTMLMediaElement.HAVE_FUTURE_DATA) {
        this.setPlayerState(PlayerState.Buffering);
      }
    });
    on("seeking", () => {
      this.heldPosition = null;
      this.markProgress();
    });
    on("seeked", () => {
      if (!this.playRequested) this.holdPosition();
      this.markProgress();
    });
    on("error", () => {
      if (this.releasePending) return;
      const code = this.element.error?.code;
      if (!code || code === 1) return;
      this.failPlayback({ kind: "media-error", code, network: code === 2 });
    });
    on("timeupdate", () => {
      // (`hasSource` is false while an old address waits for its release.)
      if (this.pendingSeek !== null || !this.hasSource) return;
      // WebKitGTK resumes after a pause without a "playing" event; an element
      // that is not paused and whose position moves is playing all the same.
      if (
        !this.observedPlaying &&
        this.playRequested &&
        !this.element.paused &&
        !this.element.seeking &&
        this.element.currentTime > this.lastPlaybackTime + 0.01
      ) {
        this.onPlaying();
      }
      this.observeProgress();
      const held = this.playRequested ? null : this.heldPosition;
      const currentTime = held ?? this.element.currentTime;
      this.emit("timeUpdate", { currentTime, duration: this.element.duration });
    });
    on("ended", () => this.onEnded());
    on("volumechange", () => this.emit("volumeChange", this.element.volume));
    on("ratechange", () => this.emit("speedChange", this.element.playbackRate));
  }

  private onPlaying(): void {
    if (!this.playRequested || this.sourceFailed || this.element.paused) return;
    if (!this.observedPlaying) this.markProgress();
    this.observedPlaying = true;
    if (this.confirmedProgress) this.setPlayerState(PlayerState.Playing);
    this.emit("started");
  }

  private onEnded(): void {
    if (this.sourceFailed || !this.playRequested || !this.observedPlaying || !this.element.ended) return;
    const confirmedBefore = this.confirmedProgress;
    if (!confirmedBefore) {
      this.observeProgress(true);
      if (!this.confirmedProgress) {
        this.failPlayback({ kind: "startup-no-progress" });
        return;
      }
    }
    this.playRequested = false;
    this.stopWatch();
    this.holdPosition();
    this.setPlayerState(PlayerState.Paused);
    this.setSessionState("paused");
    if (confirmedBefore) {
      this.emit("ended");
      return;
    }
    const sourceId = this.sourceId;
    const requestId = this.playRequestId;
    setTimeout(() => {
      if (sourceId === this.sourceId && requestId === this.playRequestId && this.element.ended) this.emit("ended");
    }, 0);
  }

  /** Every failure of a source is an empty resource to the player; the issue says why. */
  private failPlayback(issue: MediaIssue): void {
    if (this.sourceFailed) return;
    const reason = MediaErrorCode.EmptyResource;
    this.logPlayback("playback-failed", { reason, error: describeError(issue) }, "error");
    const wasRequested = this.playRequested;
    this.sourceFailed = true;
    this.playRequested = false;
    this.stopWatch();
    this.element.pause();
    this.holdPosition();
    this.setPlayerState(PlayerState.Paused);
    this.setSessionState("paused");
    if (wasRequested) this.emit("error", reason, issue);
  }

  private setPlayerState(next: PlayerState): void {
    if (next === this.state) return;
    const from = this.state;
    this.state = next;
    this.logPlayback("state-change", { from, to: next });
    if (next === PlayerState.Playing) this.setSessionState("playing");
    this.emit("stateChange", next);
  }

  // ---- system media controls (Windows hosts) -------------------------------

  private setSessionState(state: SessionState): void {
    if (!this.mediaSession || typeof navigator === "undefined" || !navigator.mediaSession) return;
    navigator.mediaSession.playbackState = this.state === PlayerState.Playing ? "playing" : state;
  }

  private setSessionMetadata(music: TrackInfo): void {
    if (typeof navigator === "undefined" || !navigator.mediaSession || typeof MediaMetadata === "undefined") return;
    navigator.mediaSession.metadata = new MediaMetadata({
      title: music.title ?? "",
      artist: music.artist ?? "",
      ...(music.album ? { album: music.album } : {}),
      ...(music.artwork ? { artwork: [{ src: music.artwork }] } : {}),
    });
  }

  private clearSessionMetadata(): void {
    if (typeof navigator !== "undefined" && navigator.mediaSession) navigator.mediaSession.metadata = null;
  }

  // ---- diagnostics ---------------------------------------------------------

  /** One "[playback]" diagnostics entry with the engine's context (the player writes its own through it). */
  logPlayback(event: string, fields: Record<string, unknown> = {}, level: "info" | "warn" | "error" = "info"): void {
    try {
      const el = this.element;
      const entry = {
        sessionId: playbackSessionId,
        event,
        diagnosticId: this.diagnosticId,
        platform: this.diagnosticPlatform,
        source: this.diagnosticSource,
        elapsedMs: this.sourceAssignedAt ? Math.round(monotonic() - this.sourceAssignedAt) : 0,
        currentTime: el.currentTime,
        duration: Number.isFinite(el.duration) ? el.duration : null,
        state: this.state,
        playRequested: this.playRequested,
        paused: el.paused,
        ended: el.ended,
        seeking: el.seeking,
        pendingSeek: this.pendingSeek,
        readyState: el.readyState,
        networkState: el.networkState,
        mediaErrorCode: el.error?.code ?? null,
        buffered: ranges(el.buffered),
        // WebKitGTK's media player asked for its seekable range before the
        // metadata is in takes the stream for a live one: the duration then
        // grows with the position and seeking ahead fails.
        seekable: el.readyState >= HTMLMediaElement.HAVE_METADATA ? ranges(el.seekable) : [],
        noProgressMs: this.playRequested ? Math.round(monotonic() - this.lastProgressAt) : 0,
        playbackRate: el.playbackRate,
        online: typeof navigator !== "undefined" ? navigator.onLine : null,
        visibility: typeof document !== "undefined" ? document.visibilityState : null,
        ...fields,
      };
      this.logger[level]("[playback]", entry);
    } catch {
      // Diagnostics never disturb playback.
    }
  }
}

function ranges(list: TimeRanges | null | undefined): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  if (!list) return out;
  for (let i = 0; i < Math.min(list.length, 8); i += 1) {
    out.push([Math.round(list.start(i) * 1000) / 1000, Math.round(list.end(i) * 1000) / 1000]);
  }
  return out;
}

function cancellation(): Error {
  const error = new Error("playback cancelled");
  error.name = "AbortError";
  return error;
}
