// An endless MP3 stream played through Media Source Extensions: fetched
// (through the forwarder) chunk by chunk, cut into whole frames, appended in
// sequence mode. Playback starts once 4 s are buffered; afterwards the buffer
// is trimmed to about the last 30 s, and reading waits while the element is
// paused, so a long pause does not grow it.
import { Mp3FrameAligner, Mp3StreamError } from "./mp3-frames";
import type { RadioFailureReason } from "./stream-race";

export const MP3_STARTUP_SECONDS = 4;
const TRIM_ABOVE_SECONDS = 60;
const KEEP_BEHIND_SECONDS = 30;

export interface Mp3MseStreamOptions {
  audio: HTMLAudioElement;
  url: string;
  onFirstAppend(): void;
  onError(reason: RadioFailureReason, status: number | null): void;
  onDiagnostic(event: string, fields: Record<string, unknown>): void;
  fetch?: typeof fetch;
  now?: () => number;
}

function bufferedSeconds(buffered: TimeRanges): number {
  let total = 0;
  for (let i = 0; i < buffered.length; i++) total += buffered.end(i) - buffered.start(i);
  return total;
}

export function Mp3MseStream(options: Mp3MseStreamOptions): { dispose(): void } {
  const { audio, url } = options;
  const fetcher = options.fetch ?? ((...args: Parameters<typeof fetch>) => fetch(...args));
  const now = options.now ?? (() => performance.now());
  const createdAt = now();
  const abort = new AbortController();
  const mediaSource = new MediaSource();
  const objectUrl = URL.createObjectURL(mediaSource);
  const aligner = new Mp3FrameAligner();
  let sourceBuffer: SourceBuffer | null = null;
  let disposed = false;
  let failed = false;
  let started = false;
  let status: number | null = null;
  const listeners: Array<[EventTarget, string, EventListener]> = [];
  const listen = (target: EventTarget, type: string, listener: EventListener) => {
    target.addEventListener(type, listener);
    listeners.push([target, type, listener]);
  };

  const diagnostic = (event: string, fields: Record<string, unknown> = {}) =>
    options.onDiagnostic(event, { ...fields, elapsedMs: Math.round(now() - createdAt) });

  const fail = (reason: RadioFailureReason) => {
    if (failed || disposed) return;
    failed = true;
    diagnostic("failed", { reason, status });
    dispose();
    options.onError(reason, status);
  };

  const failWith = (error: unknown) => {
    if (disposed) return;
    if (error instanceof Mp3StreamError) return fail("unreadable");
    const name = (error as { name?: string } | null)?.name;
    if (name === "QuotaExceededError") return fail("unreadable");
    if (name === "AbortError") return;
    if (error === "source-buffer-error") return fail("unreadable");
    fail("network");
  };

  const append = (bytes: Uint8Array) =>
    new Promise<void>((resolve, reject) => {
      const buffer = sourceBuffer as SourceBuffer;
      const done = () => {
        buffer.removeEventListener("updateend", done);
        buffer.removeEventListener("error", broke);
        resolve();
      };
      const broke = () => {
        buffer.removeEventListener("updateend", done);
        buffer.removeEventListener("error", broke);
        reject("source-buffer-error");
      };
      buffer.addEventListener("updateend", done);
      buffer.addEventListener("error", broke);
      buffer.appendBuffer(bytes as BufferSource);
    });

  const remove = (start: number, end: number) =>
    new Promise<void>((resolve) => {
      const buffer = sourceBuffer as SourceBuffer;
      const done = () => {
        buffer.removeEventListener("updateend", done);
        resolve();
      };
      buffer.addEventListener("updateend", done);
      buffer.remove(start, end);
    });

  const trim = async () => {
    const ranges = (sourceBuffer as SourceBuffer).buffered;
    if (ranges.length === 0) return;
    const first = ranges.start(0);
    const last = ranges.end(ranges.length - 1);
    if (last - first <= TRIM_ABOVE_SECONDS) return;
    const cut = Math.min(Math.max(first, audio.currentTime - KEEP_BEHIND_SECONDS), last - 1);
    if (cut > first) await remove(first, cut);
  };

  const resumed = () =>
    new Promise<void>((resolve) => {
      const go = () => {
        audio.removeEventListener("play", go);
        audio.removeEventListener("playing", go);
        resolve();
      };
      audio.addEventListener("play", go);
      audio.addEventListener("playing", go);
      abort.signal.addEventListener("abort", go, { once: true });
    });

  const pump = async () => {
    const response = await fetcher(url, { signal: abort.signal, cache: "no-store", credentials: "omit" });
    status = response.status;
    diagnostic("response", { status });
    if (!response.ok) {
      const s = response.status;
      return fail(s === 404 || s === 410 ? "unavailable" : s === 408 || s === 504 ? "timeout" : "network");
    }
    if (!response.body) return fail("unreadable");
    const reader = response.body.getReader();
    let firstByte = true;
    let locked = false;
    let appended = false;
    while (!disposed) {
      if (started && audio.paused) await resumed();
      if (disposed) return;
      const { done, value } = await reader.read();
      if (disposed) return;
      if (done) return fail("network");
      if (firstByte) {
        firstByte = false;
        diagnostic("first-byte", { bytes: value.byteLength });
      }
      const block = aligner.push(value);
      if (!block) continue;
      if (!locked) {
        locked = true;
        diagnostic("locked", { skippedBytes: block.skipped, outputBytes: block.bytes.length });
      }
      if (block.bytes.length === 0) continue;
      await append(block.bytes);
      if (disposed) return;
      if (!appended) {
        appended = true;
        diagnostic("first-append");
      }
      if (!started) {
        const seconds = bufferedSeconds((sourceBuffer as SourceBuffer).buffered);
        if (seconds >= MP3_STARTUP_SECONDS) {
          started = true;
          diagnostic("startup-ready", {
            bufferedSeconds: Math.round(seconds * 10) / 10,
            thresholdSeconds: MP3_STARTUP_SECONDS,
          });
          options.onFirstAppend();
        }
      } else {
        await trim();
      }
    }
  };

  listen(mediaSource, "sourceopen", () => {
    if (disposed || sourceBuffer) return;
    try {
      sourceBuffer = mediaSource.addSourceBuffer("audio/mpeg");
      sourceBuffer.mode = "sequence";
    } catch {
      return fail("unreadable");
    }
    try {
      mediaSource.duration = Infinity;
    } catch {
      // Some engines refuse an infinite duration; the stream plays without it.
    }
    listen(sourceBuffer, "error", () => fail("unreadable"));
    pump().catch(failWith);
  });
  audio.preload = "auto";
  audio.src = objectUrl;

  function dispose() {
    if (disposed) return;
    disposed = true;
    abort.abort();
    for (const [target, type, listener] of listeners) target.removeEventListener(type, listener);
    listeners.length = 0;
    URL.revokeObjectURL(objectUrl);
  }
  return { dispose };
}
