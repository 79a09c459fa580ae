// The records of the download feature: the stored task, its events and the
// progress batches, and the seams through which the manager reaches the song
// library and the source scripts (both offered by other features and joined
// by the application's wiring).
import type { MusicItem, Quality } from "@/shared/music/records";

export type DownloadStatus = "pending" | "downloading" | "paused" | "error" | "completed";

export interface DownloadTask {
  id: string;
  platform: string;
  musicId: string;
  title: string;
  artist: string;
  album: string;
  quality: Quality;
  status: DownloadStatus;
  /** Without extension while running; the final path once completed. */
  filePath: string | null;
  tempPath: string | null;
  totalBytes: number;
  downloadedBytes: number;
  mediaSource: string | null;
  musicItemRaw: string | null;
  error: string | null;
  expiredRetry?: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface DownloadTasksFile {
  tasks: DownloadTask[];
}

export type DownloadTaskEventType = "added" | "status-changed" | "error" | "completed" | "removed";

export interface DownloadTaskEvent {
  task: DownloadTask;
  type: DownloadTaskEventType;
}

export interface DownloadProgressEntry {
  id: string;
  downloadedBytes: number;
  totalBytes: number;
  speed: number;
}

export interface DownloadProgressBatch {
  tasks: DownloadProgressEntry[];
}

/** The answer of `download_file`. */
export interface DownloadFileResult {
  contentType: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    DownloadFileResult: DownloadFileResult;
  }
}

export interface DownloadedEntry {
  platform: string;
  musicId: string;
  path: string;
  quality: string;
}

export interface MediaSourceResult {
  url?: string;
  headers?: Record<string, string>;
  userAgent?: string;
  quality?: Quality;
}

/** What the manager needs of the song library (the sheet and metadata stores). */
export interface DownloadLibrary {
  getRawMusicItem(platform: string, id: string): Promise<MusicItem | null>;
  addMusicToDownloaded(item: MusicItem): Promise<void>;
  removeFromDownloaded(platform: string, id: string): Promise<void>;
  getDownloadData(platform: string, id: string): Promise<{ path: string; quality: string } | null>;
  setDownloadData(platform: string, id: string, data: { path: string; quality: string } | null): Promise<void>;
  getAllDownloaded(): Promise<DownloadedEntry[]>;
}

/** What the manager needs of the plugin manager. */
export interface DownloadPluginSource {
  getAllPlugins(): Promise<Array<{ hash: string; platform: string; lxSourceKey?: string | null }>>;
  getMediaSource(
    hash: string,
    musicItem: MusicItem,
    quality: Quality,
    qualityOrder: readonly Quality[],
    whenQualityMissing: string,
  ): Promise<MediaSourceResult | null>;
  /** The raw LRC text of the song's lyric, or null. */
  getLyric(musicItem: MusicItem): Promise<string | null>;
}
