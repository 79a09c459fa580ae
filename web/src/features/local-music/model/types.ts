// The local music library's records and its service interface.
import type { MusicItem } from "@/shared/music/records";

export interface ScanFolder {
  id: string;
  folderPath: string;
  lastScanAt: number | null;
  createdAt: number;
}

export interface LocalMusicItem extends Pick<MusicItem, "platform" | "id" | "title" | "artist" | "album" | "duration"> {
  filePath: string;
  artwork: null;
  folder: string;
  fileSize: number;
  fileMtime: number;
  scanFolderId: string;
  createdAt: number;
  /** Track and disc numbers from the tag; absent in items parsed before they were read. */
  trackNumber?: number | null;
  discNumber?: number | null;
}

export interface LocalMusicFile {
  folders: ScanFolder[];
  items: LocalMusicItem[];
}

export const defaultLocalMusicFile = (): LocalMusicFile => ({ folders: [], items: [] });

export interface ScannedFile {
  path: string;
  size: number;
  mtime: number;
}

export interface AudioFileMeta {
  title: string | null;
  artist: string | null;
  album: string | null;
  duration: number | null;
  trackNumber?: number | null;
  discNumber?: number | null;
}

/** One file's outcome of `local_trash_files`. */
export interface TrashedFile {
  path: string;
  trashed: boolean;
  error?: string;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    ScannedFile: ScannedFile;
    AudioFileMeta: AudioFileMeta;
    TrashedFile: TrashedFile;
  }
}

export type ScanPhase = "discovering" | "diffing" | "parsing" | "done";

export interface ScanProgress {
  phase: ScanPhase;
  scanned: number;
  total: number;
  current?: string;
}

export interface ScanResult {
  added: number;
  updated: number;
  removed: number;
  unchanged: number;
  elapsed: number;
}

export const zeroScanResult = (elapsed = 0): ScanResult => ({
  added: 0,
  updated: 0,
  removed: 0,
  unchanged: 0,
  elapsed,
});

/** "@infra/local-music" and `LocalMusicClient`: the same six methods. */
export interface LocalMusicService {
  getAllMusicItems(): Promise<MusicItem[]>;
  getScanFolders(): Promise<ScanFolder[]>;
  syncScanFolders(paths: string[]): Promise<ScanResult>;
  deleteItems(items: Array<{ platform: string; id: string | number }>): Promise<void>;
  onLibraryChanged(listener: () => void): () => void;
  onScanProgress(listener: (progress: ScanProgress) => void): () => void;
}
