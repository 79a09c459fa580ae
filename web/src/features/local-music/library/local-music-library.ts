// The local music library: scan folders and the songs found in them, kept in
// local-music.json. A folder is rescanned through `local_scan_dir`; only new
// and changed files are parsed (`local_parse_meta`). Scans run one at a time
// through a queue; the document is saved every 50 parsed files so a crash
// loses at most that many.
import type { InvokeCommand } from "@/shared/infra/bridge";
import { nanoid } from "nanoid";
import { LOCAL_AUDIO_EXTENSIONS, LOCAL_PLATFORM, type MusicItem } from "@/shared/music/records";
import { dirname, fileStem, pathCompareKey, pathToFileUrl } from "@/shared/path/paths";
import {
  zeroScanResult,
  type AudioFileMeta,
  type LocalMusicFile,
  type LocalMusicItem,
  type LocalMusicService,
  type ScanFolder,
  type ScannedFile,
  type ScanProgress,
  type ScanResult,
} from "../model/types";
import { localTrackId } from "./local-track-id";

/** The document store the library keeps its file in (JsonFileStore's shape). */
export interface LocalMusicDocument {
  load(): Promise<LocalMusicFile>;
  scheduleSave(delay?: number): void;
}

export interface LocalMusicDeps {
  document: LocalMusicDocument;
  invoke: InvokeCommand;
  /** The downloaded song saved at `path` (the media metadata), or null. */
  downloadAt(path: string): Promise<{ platform: string; musicId: string } | null>;
  /** `localMusic.excludedPaths` from the settings, read anew; throws when unreadable. */
  readExcludedPaths(): Promise<string[]>;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  warn?: (...args: unknown[]) => void;
}

export const IDLE_RESCAN_MS = 60_000;
export const SAVE_EVERY = 50;

export class LocalMusicLibrary implements LocalMusicService {
  private readonly libraryListeners = new Set<() => void>();
  private readonly progressListeners = new Set<(progress: ScanProgress) => void>();
  private queue: Array<{ folderId: string; folderPath: string; resolve: (r: ScanResult) => void }> = [];
  private running = false;
  private initialised = false;
  private excludedPaths: string[] = [];
  private readonly now: () => number;

  constructor(private readonly deps: LocalMusicDeps) {
    this.now = deps.now ?? Date.now;
  }

  private async init(): Promise<LocalMusicFile> {
    const doc = await this.deps.document.load();
    if (!this.initialised) {
      this.initialised = true;
      await this.refreshSettings();
      (this.deps.setTimer ?? setTimeout)(() => void this.idleRescan(), IDLE_RESCAN_MS);
    }
    return doc;
  }

  private async refreshSettings(): Promise<void> {
    try {
      const paths = await this.deps.readExcludedPaths();
      this.excludedPaths = Array.isArray(paths) ? paths.filter((p) => typeof p === "string") : [];
    } catch {
      // An unreadable settings file keeps the last copy.
    }
  }

  async getAllMusicItems(): Promise<MusicItem[]> {
    const doc = await this.init();
    const collator = new Intl.Collator();
    return [...doc.items].sort((a, b) => collator.compare(a.title, b.title)).map(toMusicItem);
  }

  async getScanFolders(): Promise<ScanFolder[]> {
    const doc = await this.init();
    return [...doc.folders].sort((a, b) => a.createdAt - b.createdAt).map((f) => ({ ...f }));
  }

  async syncScanFolders(paths: string[]): Promise<ScanResult> {
    await this.refreshSettings();
    const doc = await this.init();
    const wanted = new Map<string, string>();
    for (const path of paths) wanted.set(pathCompareKey(path), path);
    for (const folder of [...doc.folders]) {
      if (wanted.has(pathCompareKey(folder.folderPath))) continue;
      doc.folders.splice(doc.folders.indexOf(folder), 1);
      doc.items = doc.items.filter((item) => item.scanFolderId !== folder.id);
      this.queue = this.queue.filter((job) => {
        if (job.folderId !== folder.id) return true;
        job.resolve(zeroScanResult());
        return false;
      });
    }
    const stored = new Set(doc.folders.map((f) => pathCompareKey(f.folderPath)));
    for (const [key, path] of wanted) {
      if (stored.has(key)) continue;
      doc.folders.push({ id: nanoid(), folderPath: path, lastScanAt: null, createdAt: this.now() });
    }
    this.deps.document.scheduleSave();
    const total = zeroScanResult();
    for (const folder of [...doc.folders]) {
      const result = await this.enqueue(folder.id, folder.folderPath);
      total.added += result.added;
      total.updated += result.updated;
      total.removed += result.removed;
      total.unchanged += result.unchanged;
      total.elapsed += result.elapsed;
      folder.lastScanAt = this.now();
    }
    this.deps.document.scheduleSave();
    this.emitLibraryChanged();
    return total;
  }

  async deleteItems(items: Array<{ platform: string; id: string | number }>): Promise<void> {
    const doc = await this.init();
    const keys = new Set(items.map((i) => i.platform + "\u0000" + String(i.id)));
    doc.items = doc.items.filter((item) => !keys.has(item.platform + "\u0000" + String(item.id)));
    this.deps.document.scheduleSave();
    this.emitLibraryChanged();
  }

  onLibraryChanged(listener: () => void): () => void {
    this.libraryListeners.add(listener);
    return () => this.libraryListeners.delete(listener);
  }

  onScanProgress(listener: (progress: ScanProgress) => void): () => void {
    this.progressListeners.add(listener);
    return () => this.progressListeners.delete(listener);
  }

  private emitLibraryChanged(): void {
    for (const listener of [...this.libraryListeners]) {
      try {
        listener();
      } catch (error) {
        this.warn("[localMusic] library listener error:", error);
      }
    }
  }

  private announce(progress: ScanProgress): void {
    for (const listener of [...this.progressListeners]) {
      try {
        listener(progress);
      } catch (error) {
        this.warn("[localMusic] scan progress listener error:", error);
      }
    }
  }

  private warn(...args: unknown[]): void {
    (this.deps.warn ?? console.warn)(...args);
  }

  private enqueue(folderId: string, folderPath: string): Promise<ScanResult> {
    return new Promise((resolve) => {
      this.queue.push({ folderId, folderPath, resolve });
      void this.pump();
    });
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.queue.length > 0) {
        const job = this.queue.shift()!;
        job.resolve(await this.scanFolder(job.folderId, job.folderPath));
      }
    } finally {
      this.running = false;
    }
  }

  private async scanFolder(folderId: string, folderPath: string): Promise<ScanResult> {
    const start = this.now();
    this.announce({ phase: "discovering", scanned: 0, total: 0 });
    try {
      const doc = await this.deps.document.load();
      const files =
        (await this.deps.invoke("local_scan_dir", {
          folderPath,
          excludedPaths: this.excludedPaths,
          extensions: LOCAL_AUDIO_EXTENSIONS,
        })) ?? [];
      this.announce({ phase: "diffing", scanned: 0, total: files.length });

      const stored = new Map<string, LocalMusicItem>();
      for (const item of doc.items) if (item.scanFolderId === folderId) stored.set(item.filePath, item);
      // A folder that lists nothing while it holds songs is taken as out of
      // reach (an unplugged drive leaves an empty mount point, an unreadable
      // folder lists nothing): its songs are kept, never silently dropped.
      if (files.length === 0 && stored.size > 0) {
        this.warn(`[localMusic] ${folderPath} lists no audio files; keeping its ${stored.size} songs`);
        this.announce({ phase: "done", scanned: 0, total: 0 });
        return { ...zeroScanResult(this.now() - start), unchanged: stored.size };
      }

      const added: ScannedFile[] = [];
      const updated: ScannedFile[] = [];
      let unchanged = 0;
      const seen = new Set<string>();
      for (const file of files) {
        seen.add(file.path);
        const item = stored.get(file.path);
        const mtime = Math.floor(file.mtime);
        if (!item) added.push(file);
        else if (item.fileSize !== file.size || item.fileMtime !== mtime) updated.push(file);
        else unchanged++;
      }
      const removed = new Set([...stored.keys()].filter((path) => !seen.has(path)));

      const toParse = [...added, ...updated];
      const indexByPath = new Map(doc.items.map((item, index) => [item.filePath, index]));
      // Each save-point batch of files is parsed at once (the readers run on
      // the host's blocking pool, so a round trip per file would otherwise
      // set the pace), and applied in the order found.
      for (let start = 0; start < toParse.length; start += SAVE_EVERY) {
        const batch = toParse.slice(start, start + SAVE_EVERY);
        const built = await Promise.all(
          batch.map((file) =>
            this.buildItem(file, folderId).catch((error) => {
              this.warn("[localMusic] skipped", file.path, error);
              return null;
            }),
          ),
        );
        batch.forEach((file, k) => {
          const item = built[k];
          if (item) {
            const at = indexByPath.get(file.path);
            if (at !== undefined) doc.items[at] = item;
            else indexByPath.set(file.path, doc.items.push(item) - 1);
          }
          this.announce({ phase: "parsing", scanned: start + k + 1, total: toParse.length, current: file.path });
        });
        if (batch.length === SAVE_EVERY) {
          await new Promise((resolve) => setTimeout(resolve, 0));
          this.deps.document.scheduleSave();
        }
      }
      if (removed.size > 0) doc.items = doc.items.filter((item) => !removed.has(item.filePath));
      this.deps.document.scheduleSave();
      this.announce({ phase: "done", scanned: 0, total: 0 });
      return {
        added: added.length,
        updated: updated.length,
        removed: removed.size,
        unchanged,
        elapsed: this.now() - start,
      };
    } catch (error) {
      this.warn("[localMusic] scan failed:", folderPath, error);
      return zeroScanResult(this.now() - start);
    }
  }

  private async buildItem(file: ScannedFile, scanFolderId: string): Promise<LocalMusicItem> {
    const download = await this.deps.downloadAt(file.path).catch(() => null);
    let meta: AudioFileMeta | null = null;
    try {
      meta = await this.deps.invoke("local_parse_meta", { filePath: file.path });
    } catch {
      meta = null;
    }
    return {
      filePath: file.path,
      platform: download ? download.platform : LOCAL_PLATFORM,
      id: download ? String(download.musicId) : localTrackId(file.path),
      title: meta?.title ? meta.title : fileStem(file.path),
      artist: meta?.artist ?? "",
      album: meta?.album ?? "",
      duration: meta?.duration ?? null,
      trackNumber: meta?.trackNumber ?? null,
      discNumber: meta?.discNumber ?? null,
      artwork: null,
      folder: dirname(file.path),
      fileSize: file.size,
      fileMtime: Math.floor(file.mtime),
      scanFolderId,
      createdAt: this.now(),
    };
  }

  private async idleRescan(): Promise<void> {
    const doc = await this.deps.document.load().catch(() => null);
    if (!doc || doc.folders.length === 0) return;
    let changed = false;
    for (const folder of [...doc.folders]) {
      try {
        const result = await this.enqueue(folder.id, folder.folderPath);
        if (result.added + result.updated + result.removed > 0) {
          folder.lastScanAt = this.now();
          changed = true;
        }
      } catch {
        // a failed folder scan is skipped
      }
    }
    this.deps.document.scheduleSave();
    if (changed) this.emitLibraryChanged();
  }
}

/** The tag's numbering, carried on the song as fields of this source. */
function numbering(item: LocalMusicItem): { trackNumber?: number; discNumber?: number } {
  const out: { trackNumber?: number; discNumber?: number } = {};
  if (typeof item.trackNumber === "number") out.trackNumber = item.trackNumber;
  if (typeof item.discNumber === "number") out.discNumber = item.discNumber;
  return out;
}

export function toMusicItem(item: LocalMusicItem): MusicItem {
  if (item.platform === LOCAL_PLATFORM) {
    const song: MusicItem = {
      platform: item.platform,
      id: item.id,
      title: item.title,
      artist: item.artist,
      album: item.album,
      url: pathToFileUrl(item.filePath),
      localPath: item.filePath,
      folder: item.folder,
      ...numbering(item),
    } as unknown as MusicItem;
    if (item.duration !== null) song.duration = item.duration;
    return song;
  }
  return {
    platform: item.platform,
    id: item.id,
    title: item.title,
    artist: item.artist,
    album: item.album,
    duration: item.duration,
    artwork: item.artwork,
    $slim: true,
    folder: item.folder,
    localPath: item.filePath,
    ...numbering(item),
  };
}
