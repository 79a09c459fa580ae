import type { Quality } from "@/shared/music/records";

export type MediaIssueKind =
  | "unsupported-resource"
  | "fetch-error"
  | "media-error"
  | "startup-no-progress"
  | "playback-stalled"
  | "play-rejected"
  | "hls-error";

/** What went wrong with one source, as the player and the diagnostics see it. */
export interface MediaIssue {
  kind: MediaIssueKind;
  status?: number;
  network?: boolean;
  code?: number;
  name?: string;
  type?: string;
  details?: string;
}

export type PlaybackErrorKind = "timeout" | "media" | "blocked" | "no-source" | "yielded";

export class PlaybackError extends Error {
  constructor(
    readonly kind: PlaybackErrorKind,
    readonly issue?: MediaIssue,
    message?: string,
  ) {
    super(message ?? (issue ? `${kind}: ${issue.kind}` : kind));
    this.name = "PlaybackError";
  }
}

/** The playable source the engine reads, with the player's additions. */
export interface MediaSource {
  url: string;
  headers?: Record<string, string> | null;
  userAgent?: string | null;
  quality?: Quality | string | null;
  publicOnly?: boolean;
  isHls?: boolean;
}

/** The track fields the engine uses (diagnostics, system media controls). */
export interface TrackInfo {
  platform: string;
  title?: string;
  artist?: string;
  album?: string;
  artwork?: string | null;
}
