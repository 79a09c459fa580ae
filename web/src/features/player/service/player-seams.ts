// What the player needs of other features, as small interfaces of its own.
// The app/ wiring connects each to the feature that offers it; a seam with no
// provider answers "not this kind" (null, none) and never makes up a result.
import type { MusicItem, Quality } from "@/shared/music/records";
import type { MediaSource } from "../audio/playback-types";
import type { LyricState } from "./player-types";

/** A failure record of a plugin call (code, HTTP status, content kind). */
export interface LxFailure {
  code: string;
  status?: number;
  content?: string;
}

/** One installed source script as the player addresses it. */
export interface PluginSourceInfo {
  hash: string;
  platform: string;
  supportedMethod?: readonly string[];
  supportedSearchType?: readonly string[] | null;
  lxSourceKey?: string;
}

export interface MediaSourceRequest {
  hash: string;
  musicItem: MusicItem;
  quality: Quality;
  qualityOrder: readonly Quality[];
  qualityFallbackOrder: "higher" | "lower";
  retryTransient: boolean;
  exactSource: boolean;
  budgetMs: number;
  signal: AbortSignal;
  onPluginAttempt?: (hash: string) => void;
  onFailure?: (failure: LxFailure) => void;
}

export interface PluginMediaSource extends MediaSource {
  resolvedPluginHash?: string;
  sourceMusic?: MusicItem;
  sourcePlatform?: string;
}

/** The plugin client of the main window, as the player uses it. */
export interface PlayerPluginClient {
  getPluginByPlatform(platform: string): PluginSourceInfo | null;
  getSortedSupportedPlugin(method: "getMediaSource"): PluginSourceInfo[];
  getMediaSource(request: MediaSourceRequest): Promise<PluginMediaSource | null>;
  /** The same song on another script, or null. */
  rematchOnSource(
    item: MusicItem,
    plugin: PluginSourceInfo,
    timeLimitMs: number,
    signal: AbortSignal,
  ): Promise<MusicItem | null>;
  /** The script's "getMusicInfo" answer for the item, or null. */
  getMusicInfo(item: MusicItem): Promise<Partial<MusicItem> | null>;
  /** Turns any error of a plugin call into its failure record. */
  classifyFailure(error: unknown): LxFailure;
}

/** Radio station streams, best first. */
export interface RadioStreamResolver {
  resolveStationStreams(item: MusicItem): Promise<Array<{ url: string; isHls?: boolean }>>;
}

/** The download records. */
export interface DownloadLookup {
  isDownloaded(item: MusicItem): Promise<{ path: string; quality: Quality } | null>;
  removeDownload(platform: string, id: string, deleteFile: false): Promise<void>;
}

/** The account's own play addresses (platform "wy"). */
export interface AccountUrlLookup {
  getMusicUrl(
    id: string,
    quality: Quality,
    signal: AbortSignal,
  ): Promise<{ url: string; quality?: Quality; headers?: Record<string, string> } | null>;
}

/** The sheet client's pieces the player uses. */
export interface PlayerSheetClient {
  getRawMusicItem(platform: string, id: string): Promise<MusicItem | null>;
}

export interface RecentlyPlayed {
  addRecentlyPlayed(item: MusicItem): Promise<void>;
}

/** The lyric manager: fetches, times and offsets the current lyric. */
export interface PlayerLyricManager {
  fetchLyric(item: MusicItem): void;
  reset(): void;
  updatePosition(seconds: number): void;
  getLyricOffset(): number;
  setLyricOffset(seconds: number): void;
  refreshLyric(item: MusicItem): void;
  /** Calls back with every new lyric state; returns the removal function. */
  onStateChange?(listener: (state: LyricState | null) => void): () => void;
}

export type ToastType = "info" | "success" | "warn" | "error";
/** Shows a UI text (by key) as a toast. */
export type ShowToast = (
  key: string,
  options?: { type?: ToastType; duration?: number; params?: Record<string, unknown> },
) => void;

/** Files: whether a path is a file, and its asset-protocol URL. */
export interface PlayerFiles {
  isFile(path: string): Promise<boolean>;
  pathToAssetUrl(path: string): string;
}

/** The favourites the publisher reports as `isFavorite`. */
export interface FavoriteLookup {
  isFavorite(item: { platform: string; id: string }): boolean;
  toggleFavorite(item: MusicItem): Promise<void>;
  /** Calls back when the favourites change; returns the removal function. */
  onChange(listener: () => void): () => void;
}

/** Everything the player takes from the outside; each may be absent. */
export interface PlayerSeams {
  plugins?: PlayerPluginClient;
  radio?: RadioStreamResolver;
  downloads?: DownloadLookup;
  account?: AccountUrlLookup;
  sheets?: PlayerSheetClient;
  history?: RecentlyPlayed;
  lyrics?: PlayerLyricManager;
  favorites?: FavoriteLookup;
  files?: PlayerFiles;
  toast?: ShowToast;
}
