// The radio page's own player, built for live streams that fail in many
// ways. A session races a station's lines (two at a time after a hedge
// delay), each on the route it can take: hls.js, the MP3 streamer, or the
// element itself. Every stream byte goes through the host's forwarder with its
// public-target policy; the element's native HLS would fetch playlists and
// segments directly, so it is never used. One failure after the start is
// recovered with the remaining lines; the second ends the session. Only one
// of this player and the main player sounds at a time.
import { LOCAL_KEYS, type LocalTextStore } from "@/shared/store/local-keys";
import type Hls from "hls.js";
import type { ErrorData } from "hls.js";
import { atom, getDefaultStore } from "jotai";
import { forwardedHlsLoader } from "@/shared/forwarder/forwarded-hls-loader";
import { Mp3MseStream } from "./mp3-mse-stream";
import type { StationStreams } from "./station-streams";
import {
  STALL_TIMEOUT_MS,
  failureReasonOf,
  hedgeDelayMs,
  isMp3Line,
  lineTimeoutMs,
  sessionDeadlineMs,
  type PlayableStation,
} from "./stream-lines";
import { RadioFailure, raceStreamLines, type RadioFailureReason, type StreamLine } from "./stream-race";

export type RadioPlaybackStatus = "idle" | "buffering" | "playing" | "paused" | "error";
export interface RadioPlaybackState {
  state: RadioPlaybackStatus;
  failure?: RadioFailureReason;
}

export const radioPlaybackAtom = atom<RadioPlaybackState>({ state: "idle" });
export const radioStationAtom = atom<PlayableStation | null>(null);
export const radioVolumeAtom = atom<number>(1);

type Store = ReturnType<typeof getDefaultStore>;
type HlsLibrary = typeof import("hls.js");
type Route = "hls" | "mse-mp3" | "html-audio";
/** `MediaError` codes (the element's `error.code`). */
const MEDIA_ERR_NETWORK = 2;
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;
/** Fresh media sources an HLS line may get for the web view's start-up race. */
const MEDIA_RECOVERIES = 2;

export interface RadioPlayerDeps {
  streams: StationStreams;
  forwarder: {
    isReady(): boolean;
    buildProxyUrl(url: string, headers: null, publicOnly: boolean, diagnosticId?: string): string;
  };
  /** The audio engine's playback event log. */
  logPlayback(event: string, fields: Record<string, unknown>, level?: "info" | "warn"): void;
  /** The main player: paused when a station starts; its start pauses the radio. */
  mainPlayer: { isPlaying(): boolean; pause(): void; onStartsPlaying(listener: () => void): () => void };
  addToHistory(station: PlayableStation): void;
  isQingtingUrl(url: string): boolean;
  storage?: Pick<LocalTextStore, "getItem" | "setItem">;
  store?: Store;
  loadHls?: () => Promise<HlsLibrary>;
  mseSupportsMp3?: () => boolean;
  createAudio?: () => HTMLAudioElement;
  now?: () => number;
}

interface Line {
  element: HTMLAudioElement;
  ready: Promise<void>;
  line: StreamLine;
  route: Route;
  clearStall(): void;
  dispose(): void;
  /** Ended or failed, as the element last said. */
  broken(): boolean;
}

interface Session {
  station: PlayableStation;
  controller: AbortController;
  serial: number;
  startedAt: number;
  deadline: number;
  started: boolean;
  alternates: StreamLine[];
  paused: boolean;
  recoveryUsed: boolean;
  attempt: Line | null;
}

function sourceOf(url: string): { protocol: string; host?: string } {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:"
      ? { protocol: parsed.protocol, host: parsed.host }
      : { protocol: parsed.protocol };
  } catch {
    return { protocol: "unknown" };
  }
}

function readVolume(storage: RadioPlayerDeps["storage"]): number {
  try {
    const value = Number.parseFloat(storage?.getItem(LOCAL_KEYS.radioVolume) ?? "");
    return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 1;
  } catch {
    return 1;
  }
}

let hlsLoading: Promise<HlsLibrary> | null = null;
const loadHlsLibrary = () => (hlsLoading ??= import("hls.js"));

export class RadioPlayer {
  private readonly deps: RadioPlayerDeps;
  private readonly store: Store;
  private readonly now: () => number;
  private session: Session | null = null;
  private serial = 0;

  constructor(deps: RadioPlayerDeps) {
    this.deps = deps;
    this.store = deps.store ?? getDefaultStore();
    this.now = deps.now ?? (() => performance.now());
    this.store.set(radioVolumeAtom, readVolume(deps.storage));
    deps.mainPlayer.onStartsPlaying(() => this.yieldToMainPlayer());
  }

  private setState(state: RadioPlaybackStatus, failure?: RadioFailureReason): void {
    this.store.set(radioPlaybackAtom, failure ? { state, failure } : { state });
  }
  private get state(): RadioPlaybackStatus {
    return this.store.get(radioPlaybackAtom).state;
  }

  async play(station: PlayableStation): Promise<boolean> {
    this.cancelSession();
    const startedAt = this.now();
    const session: Session = {
      station,
      controller: new AbortController(),
      serial: ++this.serial,
      startedAt,
      deadline: startedAt + sessionDeadlineMs(station),
      started: false,
      alternates: [],
      paused: false,
      recoveryUsed: false,
      attempt: null,
    };
    this.session = session;
    this.setState("buffering");
    this.store.set(radioStationAtom, station);
    try {
      const lines = await this.resolveLines(session);
      return await this.startLines(session, lines);
    } catch (error) {
      if (this.session === session && !session.controller.signal.aborted)
        this.failSession(session, failureReasonOf(error));
      return false;
    }
  }

  private async resolveLines(session: Session): Promise<StreamLine[]> {
    const { station } = session;
    const fields = { radioSession: session.serial, platform: station.platform };
    try {
      const lines = await this.deps.streams.resolveStationStreams(station, session.controller.signal);
      if (lines.length === 0) throw new RadioFailure("unavailable");
      this.deps.logPlayback("radio-resolved", {
        ...fields,
        elapsedMs: Math.round(this.now() - session.startedAt),
        lineCount: lines.length,
      });
      return lines;
    } catch (error) {
      if (!session.controller.signal.aborted)
        this.deps.logPlayback(
          "radio-resolve-failed",
          { ...fields, elapsedMs: Math.round(this.now() - session.startedAt), reason: failureReasonOf(error) },
          "warn",
        );
      throw error;
    }
  }

  private async startLines(session: Session, lines: StreamLine[]): Promise<boolean> {
    const { station } = session;
    const { attempt, alternates } = await raceStreamLines(
      lines,
      (line, timeoutMs) => this.startLine(session, line, timeoutMs),
      {
        signal: session.controller.signal,
        deadline: session.deadline,
        lineTimeoutMs: (line) => lineTimeoutMs(line, station, this.deps.isQingtingUrl),
        hedgeMs: hedgeDelayMs(station),
        now: this.now,
      },
    );
    if (this.session !== session || session.controller.signal.aborted) {
      attempt.dispose();
      return false;
    }
    session.alternates = alternates;
    session.attempt = attempt;
    if (this.deps.mainPlayer.isPlaying()) this.deps.mainPlayer.pause();
    attempt.element.volume = this.store.get(radioVolumeAtom);
    attempt.element.muted = false;
    session.started = true;
    this.setState("playing");
    this.deps.addToHistory(station);
    return true;
  }

  private startLine(session: Session, line: StreamLine, timeoutMs: number): Line {
    const deps = this.deps;
    const lineStartedAt = this.now();
    const element = deps.createAudio?.() ?? document.createElement("audio");
    element.preload = "none";
    element.muted = true;
    let route: Route = line.isHls
      ? "hls"
      : isMp3Line(line, session.station) && (deps.mseSupportsMp3?.() ?? MediaSource.isTypeSupported("audio/mpeg"))
        ? "mse-mp3"
        : "html-audio";
    const diagnosticId = `radio-${session.serial}`;
    let disposed = false;
    let failed = false;
    let played = false;
    let fellBack = false;
    // Fresh media sources hls.js gave the element; a play rejected for a
    // source that was since replaced is told apart by it.
    let mediaRecoveries = 0;
    // The line's own time-out; `fail` is defined below and runs only later.
    const lineTimer = setTimeout(() => fail("timeout"), timeoutMs);
    let stallTimer: ReturnType<typeof setTimeout> | undefined;
    let hls: Hls | null = null;
    let mse: { dispose(): void } | null = null;
    let resolveReady!: () => void;
    let rejectReady!: (error: unknown) => void;
    const ready = new Promise<void>((resolve, reject) => ((resolveReady = resolve), (rejectReady = reject)));
    const listeners: Array<[string, EventListener]> = [];

    const current = () => this.session === session && !disposed && !failed;
    const lineFields = (extra: Record<string, unknown> = {}) => ({
      radioSession: session.serial,
      source: sourceOf(line.url),
      isHls: line.isHls,
      route,
      ...extra,
    });
    const times = () => ({
      elapsedMs: Math.round(this.now() - lineStartedAt),
      sessionElapsedMs: Math.round(this.now() - session.startedAt),
    });
    const forwarded = (url: string) =>
      deps.forwarder.isReady() ? deps.forwarder.buildProxyUrl(url, null, true, diagnosticId) : null;

    const clearStall = () => {
      clearTimeout(stallTimer);
      stallTimer = undefined;
    };
    const fail = (reason: RadioFailureReason, status: number | null = null, cause?: string) => {
      if (!current() || session.paused) return;
      failed = true;
      clearTimeout(lineTimer);
      clearStall();
      deps.logPlayback("radio-line-failed", lineFields({ ...times(), reason, status, cause }), "warn");
      if (session.attempt === attempt) void this.recoverSession(session, reason);
      else rejectReady(new RadioFailure(reason, status));
    };
    // WebKitGTK's Media Source player (with Debian 12's GStreamer) can fail
    // its first push ("Failed to push buffer": the source pushes before the
    // playback pipeline has linked the track). It is a race inside the web
    // view, not a fault of the stream: an HLS station started soon after
    // another met it about one start in ten in the radio tests, and a fresh
    // media source got past it three times in four. So before the line has
    // played, such an error gets a fresh media source from hls.js, up to
    // twice; the next one fails the line.
    const recoverMedia = () => {
      const code = element.error?.code;
      if (
        !hls ||
        played ||
        mediaRecoveries >= MEDIA_RECOVERIES ||
        (code !== MEDIA_ERR_DECODE && code !== MEDIA_ERR_SRC_NOT_SUPPORTED)
      )
        return false;
      mediaRecoveries += 1;
      deps.logPlayback("radio-hls-media-recovery", lineFields({ ...times(), code }), "warn");
      hls.recoverMediaError();
      play();
      return true;
    };
    const play = () => {
      if (this.session !== session || session.paused || disposed) return;
      const source = mediaRecoveries;
      element.play().catch((error: unknown) => {
        if (source !== mediaRecoveries || recoverMedia()) return;
        fail("unreadable", null, `play rejected: ${error instanceof Error ? error.name : "unknown"}`);
      });
    };
    const listen = (type: string, listener: EventListener) => {
      element.addEventListener(type, listener);
      listeners.push([type, listener]);
    };

    listen("playing", () => {
      if (!current()) return;
      clearStall();
      if (!played) {
        played = true;
        clearTimeout(lineTimer);
        deps.logPlayback("radio-line-playing", lineFields(times()));
        resolveReady();
      } else if (session.attempt === attempt) {
        this.setState("playing");
      }
    });
    listen("waiting", () => {
      if (!current() || session.attempt !== attempt || session.paused) return;
      this.setState("buffering");
      stallTimer ??= setTimeout(
        () => fail("timeout"),
        route === "mse-mp3" ? STALL_TIMEOUT_MS.mp3Streamer : STALL_TIMEOUT_MS.other,
      );
    });
    listen("pause", () => {
      if (!current() || session.attempt !== attempt || element.ended || element.error) return;
      session.paused = true;
      this.setState("paused");
    });
    listen("error", () => {
      // An error of the media source replaced by a recovery: the fresh load
      // has cleared it.
      if (!current() || (mediaRecoveries > 0 && !element.error)) return;
      if (recoverMedia()) return;
      const code = element.error?.code;
      fail(code === MEDIA_ERR_NETWORK ? "network" : "unreadable", null, `media error ${code ?? "unknown"}`);
    });
    listen("ended", () => current() && fail("network"));

    const startHtmlAudio = () => {
      const url = forwarded(line.url);
      if (!url) return fail("unreadable");
      element.src = url;
      play();
    };

    const startHls = async () => {
      const library = await (deps.loadHls ?? loadHlsLibrary)();
      if (!current()) return;
      const { default: HlsPlayer, Events, ErrorTypes } = library;
      // Without hls.js the stream would need the element's own HLS, which
      // this web view lacks and which would bypass the forwarder anyway.
      if (!HlsPlayer.isSupported() || !deps.forwarder.isReady()) return fail("unreadable");
      hls = new HlsPlayer({
        enableWorker: true,
        liveSyncDurationCount: 2,
        loader: forwardedHlsLoader(HlsPlayer.DefaultConfig.loader, forwarded),
      });
      hls.on(Events.MANIFEST_PARSED, () => current() && play());
      hls.on(Events.ERROR, (_event, data: ErrorData) => {
        if (!data.fatal || !current()) return;
        const code = (data.response as { code?: unknown } | undefined)?.code;
        const status = typeof code === "number" ? code : null;
        const reason: RadioFailureReason =
          status === 404 || status === 410
            ? "unavailable"
            : data.details.toLowerCase().endsWith("timeout") || status === 504
              ? "timeout"
              : data.type === ErrorTypes.NETWORK_ERROR && status
                ? "network"
                : "unreadable";
        fail(reason, status, `hls ${data.details}`);
      });
      hls.attachMedia(element);
      hls.loadSource(line.url);
    };

    const startMp3 = () => {
      const url = forwarded(line.url);
      if (!url) return fail("unreadable");
      mse = Mp3MseStream({
        audio: element,
        url,
        now: this.now,
        onFirstAppend: () => current() && play(),
        onError: (reason, status) => {
          mse = null;
          if (!current()) return;
          if (played || fellBack) return fail(reason, status);
          fellBack = true;
          deps.logPlayback("radio-mse-fallback", lineFields({ ...times(), reason, status }), "warn");
          element.removeAttribute("src");
          element.load();
          route = "html-audio";
          startHtmlAudio();
        },
        onDiagnostic: (event, fields) =>
          deps.logPlayback(`radio-mse-${event}`, {
            ...lineFields(),
            ...fields,
            sessionElapsedMs: Math.round(this.now() - session.startedAt),
          }),
      });
    };

    const attempt: Line = {
      element,
      ready,
      line,
      get route() {
        return route;
      },
      clearStall,
      broken: () => element.ended || element.error !== null || failed,
      dispose: () => {
        if (disposed) return;
        disposed = true;
        clearTimeout(lineTimer);
        clearStall();
        rejectReady(new RadioFailure("network"));
        for (const [type, listener] of listeners) element.removeEventListener(type, listener);
        hls?.destroy();
        hls = null;
        mse?.dispose();
        mse = null;
        element.pause();
        element.removeAttribute("src");
        element.load();
      },
    };
    // A rejection nobody waits for any more (a disposed loser) is expected.
    ready.catch(() => {});

    if (route === "hls") startHls().catch(() => fail("unreadable"));
    else if (route === "mse-mp3") {
      if (!deps.forwarder.isReady()) fail("unreadable");
      else startMp3();
    } else startHtmlAudio();
    return attempt;
  }

  private async recoverSession(session: Session, reason: RadioFailureReason): Promise<void> {
    if (this.session !== session) return;
    if (session.recoveryUsed) return this.failSession(session, reason);
    session.recoveryUsed = true;
    session.attempt?.dispose();
    session.attempt = null;
    this.setState("buffering");
    const now = this.now();
    session.deadline = session.started ? now + sessionDeadlineMs(session.station) : session.deadline;
    if (!session.started && session.deadline <= now) return this.failSession(session, "timeout");
    try {
      let lines = session.alternates;
      session.alternates = [];
      if (lines.length === 0) {
        this.deps.streams.invalidateStationStreams(session.station);
        lines = await this.resolveLines(session);
      }
      await this.startLines(session, lines);
    } catch (error) {
      if (this.session === session && !session.controller.signal.aborted)
        this.failSession(session, failureReasonOf(error));
    }
  }

  private failSession(session: Session, reason: RadioFailureReason): void {
    try {
      this.deps.streams.invalidateStationStreams(session.station);
    } catch {
      // The next attempt resolves again either way.
    }
    this.cancelSession();
    this.setState("error", reason);
  }

  private cancelSession(): void {
    const session = this.session;
    if (!session) return;
    this.session = null;
    session.controller.abort(new DOMException("radio session replaced", "AbortError"));
    session.attempt?.dispose();
    session.attempt = null;
  }

  togglePlayPause(): void {
    const session = this.session;
    const attempt = session?.attempt;
    const state = this.state;
    if (state === "playing" && session && attempt) {
      session.paused = true;
      attempt.clearStall();
      attempt.element.pause();
      this.setState("paused");
      return;
    }
    if (state === "paused" && session && attempt) {
      session.paused = false;
      if (this.deps.mainPlayer.isPlaying()) this.deps.mainPlayer.pause();
      if (attempt.broken()) {
        void this.recoverSession(session, "network");
        return;
      }
      attempt.element.play().catch(() => {
        if (this.session === session && session.attempt === attempt) void this.recoverSession(session, "unreadable");
      });
      return;
    }
    if (state !== "buffering") {
      const station = this.store.get(radioStationAtom);
      if (station) void this.play(station);
    }
  }

  stop(): void {
    this.cancelSession();
    this.setState("idle");
    this.store.set(radioStationAtom, null);
  }

  setVolume(volume: number): void {
    const value = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 1));
    if (this.session?.attempt) this.session.attempt.element.volume = value;
    this.store.set(radioVolumeAtom, value);
    try {
      this.deps.storage?.setItem(LOCAL_KEYS.radioVolume, String(value));
    } catch {
      // Storage full or off: the volume holds for this page's life.
    }
  }

  /** The main player started: the radio gives way (a pause while playing, an end while it still connects). */
  private yieldToMainPlayer(): void {
    if (this.state === "playing") this.togglePlayPause();
    else if (this.state === "buffering" && this.session) this.stop();
  }
}
