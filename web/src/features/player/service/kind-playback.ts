// How the player plays each kind of item: where its sources come from,
// whether other scripts' sources may take over from a slow or failed one,
// and how a failure that nothing recovered ends. What the kinds share with
// the rest of the window (live, kept by the library) is in records.ts.
import { musicItemKind, type MusicItem, type MusicItemKind, type Quality } from "@/shared/music/records";
import type { TrackSource } from "./player-types";
import { RESOLVE_LIMIT_MS, withDeadline, type DeadlineWindow } from "./source-race";
import {
  resolveSongSource,
  resolveStationSource,
  type ResolutionContext,
  type ResolveOptions,
} from "./source-resolution";

export interface KindPlayback {
  sources(
    context: ResolutionContext,
    item: MusicItem,
    quality: Quality,
    window: DeadlineWindow,
    options: ResolveOptions,
  ): Promise<TrackSource | null>;
  /** Other scripts' sources and one refresh of a failed link may take over (with the play-error policy's consent). */
  retries: boolean;
  /** The notice of a failure that stops at once, uncounted; null: the play-error policy decides. */
  failureNotice: string | null;
}

const KIND_PLAYBACK: Record<MusicItemKind, KindPlayback> = {
  song: { sources: resolveSongSource, retries: true, failureNotice: null },
  station: {
    sources: (context, item) => resolveStationSource(context, item),
    retries: false,
    failureNotice: "radio.play_failed",
  },
};

export function playbackOf(item: { platform?: unknown } | null | undefined): KindPlayback {
  return KIND_PLAYBACK[musicItemKind(item)];
}

/** The item's source as its kind finds it, within the resolve limit. */
export async function resolveTrackSource(
  context: ResolutionContext,
  item: MusicItem,
  quality: Quality,
  window: DeadlineWindow,
  options: ResolveOptions = {},
): Promise<TrackSource | null> {
  return withDeadline(window, RESOLVE_LIMIT_MS, (w) => playbackOf(item).sources(context, item, quality, w, options));
}
