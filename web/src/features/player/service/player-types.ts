// The player's public shapes: what pages, the player bar and the other
// windows' publisher read and call. The service itself is player-service.ts.
import type { MusicItem, Quality, RepeatMode, SlimMusicItem } from "@/shared/music/records";
import type { MediaSource } from "../audio/playback-types";

/** Position and length of the current track, in seconds. */
export interface PlaybackProgress {
  currentTime: number;
  /** Infinity while unknown. */
  duration: number;
}

/** Where the playing audio comes from, as the player bar's badge shows it. */
export interface PlaybackSourceInfo {
  platform: string;
  /** The playing platform differs from the requested item's. */
  fallback: boolean;
  originalPlatform: string;
}

/** One timed lyric line. */
export interface LyricItem {
  time: number;
  lrc: string;
  index?: number;
  [field: string]: unknown;
}

/** The lyric parser as the player and its readers use it. */
export interface LyricParserLike {
  getLyricItems(): LyricItem[];
}

/** The lyric manager's state in `lyricStateAtom`. */
export interface LyricState {
  parser: LyricParserLike | null;
  currentLrc: LyricItem | null;
}

export type SourceProvider = "radio" | "downloaded" | "netease-account" | "plugin";

/** A `MediaSource` with the script's redirect fields, as resolution returns it. */
export interface ResolvedMediaSource extends MediaSource {
  sourcePlatform?: string;
}

/** One playable source for one item, and how it was found. */
export interface TrackSource {
  media: ResolvedMediaSource;
  /** The item it plays (a script may answer with another catalogue's item). */
  music: MusicItem;
  provider: SourceProvider;
  /** The source script's hash (plugin sources only). */
  hash?: string;
  /** Found by the race among other scripts. */
  alternate?: boolean;
}

export type PlaybackOutcome =
  | { status: "playing"; source: TrackSource }
  | { status: "failed"; error: unknown; source?: TrackSource }
  | { status: "blocked" }
  | { status: "cancelled" }
  | { status: "timeout" };

export type PlayErrorPolicy = "retry_with_source" | "skip" | "pause";

export interface PlayIndexOptions {
  /** Start the current item again from 0 (default true). */
  restartOnSameMedia?: boolean;
}

export interface ReplaceQueueOptions {
  startItem?: { platform: string; id: string | number } | null;
  fromSheetId?: string;
}

/**
 * The main window's one player, as other features reach it through the
 * in-page service "player". State is read from the atoms of player-atoms.ts.
 */
export interface PlayerServiceApi {
  playIndex(index: number, options?: PlayIndexOptions): Promise<void>;
  playMusic(item: MusicItem): Promise<void>;
  playMusicWithReplaceQueue(items: MusicItem[], options?: ReplaceQueueOptions): Promise<void>;
  skipToNext(): Promise<void>;
  skipToPrev(): Promise<void>;
  addNext(items: MusicItem[]): void;
  removeMusic(items: MusicItem | SlimMusicItem | Array<MusicItem | SlimMusicItem>): Promise<void>;
  pause(): void;
  resume(): Promise<void>;
  togglePlayPause(): Promise<void>;
  seekTo(seconds: number): void;
  /** Stops and empties the queue. */
  reset(): void;
  /** Stops and forgets the current item; the queue stays. */
  clearPlayback(): void;
  setVolume(volume: number): void;
  setSpeed(rate: number): void;
  /** True when the new source has exactly the asked quality. */
  setQuality(quality: Quality): Promise<boolean>;
  setRepeatMode(mode: RepeatMode): void;
  toggleRepeatMode(): void;
  getLyricOffset(): number;
  setLyricOffset(seconds: number): void;
  refreshLyric(): void;
  /** null or "" for the system default. */
  setAudioOutputDevice(deviceId: string | null): Promise<void>;
  getPlayQueue(): readonly SlimMusicItem[];
}
