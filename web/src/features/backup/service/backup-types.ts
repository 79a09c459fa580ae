// The backup service's records (results, progress, sync status and meta,
// credentials) and what it needs of the sheet store, the WebDAV client, the
// clock and the page.
import type { AppConfig } from "@/shared/config/default-app-config";
import type { BackupSheet, SongKey } from "../model/backup-document";

export type SyncDirection = "push" | "pull" | "merge" | "noop";
export type RestoreMode = "append" | "overwrite";

export interface BackupResult {
  success: boolean;
  error?: string;
  sheetsCount?: number;
  songsCount?: number;
  direction?: SyncDirection;
}

export interface BackupProgress {
  current: number;
  total: number;
  sheetTitle?: string;
}

export interface SyncStatus {
  phase: "idle" | "syncing" | "success" | "error";
  lastSyncAt: number | null;
  lastDirection?: SyncDirection;
  error?: string;
}

export interface WebDavSyncMeta {
  serverKey: string;
  lastSyncHash: string;
  lastSyncAt: number;
  lastDirection: SyncDirection;
  /** The document's ETag right after that sync, when the server gave one. */
  etag?: string | null;
}

export interface WebDavCredentials {
  url: string;
  username: string;
  password: string;
}

export interface ImportCounts {
  sheetsCount: number;
  songsCount: number;
}

/** What the service needs of the music sheet store. */
export interface BackupSheetStore {
  /**
   * Every exported sheet in order, with its songs' keys and stored JSON
   * texts (songs whose text does not read as one left out), in one call.
   */
  getSheetsExport(): Promise<Array<{ id: string; title: string; keys: SongKey[]; texts: string[] }>>;
  importSheets(
    sheets: BackupSheet[],
    mode: RestoreMode,
    onProgress?: (current: number, total: number, title: string) => void,
    expectedRevision?: number,
  ): Promise<ImportCounts>;
  applySyncedSheets(sheets: BackupSheet[], expectedRevision?: number): Promise<ImportCounts>;
  onUserSheetsMutated(listener: () => void): () => void;
  readonly revision: number;
  /** The store's text for a refused apply. */
  readonly staleMessage: string;
}

export interface WebDavPort {
  test(credentials: WebDavCredentials): Promise<boolean>;
  put(
    credentials: WebDavCredentials,
    path: string,
    content: string,
    condition?: { ifMatch?: string; ifNoneMatch?: "*" },
  ): Promise<void>;
  get(credentials: WebDavCredentials, path: string): Promise<{ content: string; etag: string | null } | null>;
  /** The document parsed (not JSON: the parser's message is thrown); null without one. */
  read(credentials: WebDavCredentials, path: string): Promise<{ document: unknown; etag: string | null } | null>;
  stat(credentials: WebDavCredentials, path: string): Promise<{ exists: boolean; etag: string | null }>;
}

export interface BackupClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  /** Gives the page a turn (a repaint) within long lists. */
  yieldToPage(): Promise<void>;
}

export interface BackupDeps {
  store: BackupSheetStore;
  webdav: WebDavPort;
  /** A backup file parsed (not JSON: the parser's message is thrown); null when it cannot be read. */
  readDocument(path: string): Promise<{ document: unknown } | null>;
  writeFile(path: string, text: string): Promise<boolean>;
  readSettings(): Promise<AppConfig>;
  onSettingsChange(listener: (patch: AppConfig) => void): () => void;
  loadMeta(): unknown;
  saveMeta(meta: WebDavSyncMeta): void;
  /** Keeps a document that an operation is about to replace with less. */
  saveSnapshot(text: string): Promise<void>;
  /** Keeps the server's document as a snapshot, without reading it here. */
  snapshotRemote(credentials: WebDavCredentials, path: string): Promise<void>;
  clock: BackupClock;
  page: { hidden(): boolean; onHidden(listener: () => void): () => void };
}
