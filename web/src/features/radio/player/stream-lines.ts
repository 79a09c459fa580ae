// Per-line facts of the radio player: whether a line is MP3, and how long a
// line may take to start by its kind and host.
import { RadioFailure, type RadioFailureReason, type StreamLine } from "./stream-race";

export type StationPlatform = "radio-domestic" | "radio-browser";

/** The station facts the player reads. */
export interface PlayableStation {
  platform: string;
  id: string;
  /** The directory's facts; only the codec matters here. */
  radioBrowser?: { codec?: string | null };
}

export const SESSION_DEADLINE_MS: Record<StationPlatform, number> = {
  "radio-domestic": 22_000,
  "radio-browser": 14_000,
};
export const HEDGE_DELAY_MS: Record<StationPlatform, number> = { "radio-domestic": 2_200, "radio-browser": 3_500 };
export const STALL_TIMEOUT_MS = { mp3Streamer: 15_000, other: 7_500 } as const;

const isDomestic = (station: PlayableStation) => station.platform === "radio-domestic";
export const sessionDeadlineMs = (station: PlayableStation) =>
  SESSION_DEADLINE_MS[isDomestic(station) ? "radio-domestic" : "radio-browser"];
export const hedgeDelayMs = (station: PlayableStation) =>
  HEDGE_DELAY_MS[isDomestic(station) ? "radio-domestic" : "radio-browser"];

const MP3_PARAMETER = /[?&](format|type)=mp3(&|#|$)/i;

/** A non-HLS line whose station codec, path or `format`/`type` parameter says MP3. */
export function isMp3Line(line: StreamLine, station: PlayableStation): boolean {
  if (line.isHls) return false;
  if ((station.radioBrowser?.codec ?? "").toLowerCase().includes("mp3")) return true;
  let url: URL;
  try {
    url = new URL(line.url);
  } catch {
    return line.url.toLowerCase().includes(".mp3") || MP3_PARAMETER.test(line.url);
  }
  if (url.pathname.toLowerCase().endsWith(".mp3")) return true;
  return ["format", "type"].some((key) => url.searchParams.get(key)?.toLowerCase() === "mp3");
}

/** How long one line may take to play: by route and by whether it is on a Qingting stream host. */
export function lineTimeoutMs(
  line: StreamLine,
  station: PlayableStation,
  isQingtingUrl: (url: string) => boolean,
): number {
  const qingting = isQingtingUrl(line.url);
  if (line.isHls) return qingting ? 15_000 : 6_500;
  if (isMp3Line(line, station)) return qingting && isDomestic(station) ? 18_000 : 12_000;
  return 6_500;
}

/** What a failure of any kind means for the session. */
export function failureReasonOf(error: unknown): RadioFailureReason {
  if (error instanceof RadioFailure) return error.reason;
  if (error instanceof DOMException && error.name === "TimeoutError") return "timeout";
  return "lookup";
}
