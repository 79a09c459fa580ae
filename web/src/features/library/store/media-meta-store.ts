import { musicItemKey } from "@/shared/music/records";
import type { DocumentStore } from "../model/document-store";
import { ListenerSet } from "@/shared/infra/listeners";

/** Open per-song record; each field has one writer elsewhere in the program. */
export type MediaMeta = Record<string, unknown> & {
  downloadData?: { path: string; quality: string } | null;
  associatedLyric?: { musicItem: unknown; rawLrc: string; translation?: string } | null;
  lyricOffset?: number | null;
  matchedArtwork?: string | null;
};

export interface MediaMetaEntry {
  platform: string;
  musicId: string;
  data: MediaMeta;
  updatedAt: number;
}

export interface MediaMetaFile {
  entries: Record<string, MediaMetaEntry>;
}

export interface MediaMetaChange {
  platform: string;
  musicId: string;
  meta: MediaMeta | null;
}

export const defaultMediaMetaFile = (): MediaMetaFile => ({ entries: {} });

/** Values handed out are JSON copies, so callers cannot reach the stored object. */
function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export interface MediaMetaStoreOptions {
  now?: () => number;
  /** Whether paths compare without regard to case (Windows hosts). */
  caseInsensitivePaths?: () => boolean;
}

/** Per-song facts no source returns, kept in `media-meta.json`. */
export class MediaMetaStore {
  private readonly listeners = new ListenerSet<[MediaMetaChange]>("[mediaMeta] listener error:");
  private readonly now: () => number;
  private readonly caseInsensitivePaths: () => boolean;

  constructor(
    private readonly document: DocumentStore<MediaMetaFile>,
    options: MediaMetaStoreOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.caseInsensitivePaths = options.caseInsensitivePaths ?? (() => false);
  }

  private async entries(): Promise<Record<string, MediaMetaEntry>> {
    const doc = await this.document.load();
    if (!doc.entries || typeof doc.entries !== "object" || Array.isArray(doc.entries)) doc.entries = {};
    return doc.entries;
  }

  async getMeta(platform: string, id: string | number): Promise<MediaMeta | null> {
    const entry = (await this.entries())[musicItemKey(platform, id)];
    return entry ? copy(entry.data) : null;
  }

  async batchGetMeta(
    items: Array<{ platform: string; musicId: string | number }>,
  ): Promise<Array<[string, MediaMeta]>> {
    const entries = await this.entries();
    const result: Array<[string, MediaMeta]> = [];
    for (const item of items) {
      const key = musicItemKey(item.platform, item.musicId);
      const entry = entries[key];
      if (entry) result.push([key, copy(entry.data)]);
    }
    return result;
  }

  async setMeta(platform: string, id: string | number, patch: Record<string, unknown>): Promise<void> {
    const entries = await this.entries();
    const key = musicItemKey(platform, id);
    const data: MediaMeta = { ...(entries[key]?.data ?? {}) };
    for (const [field, value] of Object.entries(patch ?? {})) {
      if (value === null) delete data[field];
      else data[field] = value;
    }
    entries[key] = { platform, musicId: String(id), data, updatedAt: this.now() };
    this.document.scheduleSave();
    this.listeners.emit({ platform, musicId: String(id), meta: copy(data) });
  }

  async deleteMeta(platform: string, id: string | number): Promise<void> {
    const entries = await this.entries();
    delete entries[musicItemKey(platform, id)];
    this.document.scheduleSave();
    this.listeners.emit({ platform, musicId: String(id), meta: null });
  }

  async queryByField(field: string): Promise<Array<{ platform: string; musicId: string; meta: MediaMeta }>> {
    const entries = await this.entries();
    return Object.values(entries)
      .filter((entry) => entry.data && entry.data[field] != null)
      .map((entry) => ({ platform: entry.platform, musicId: entry.musicId, meta: copy(entry.data) }));
  }

  onMetaChanged(listener: (change: MediaMetaChange) => void): () => void {
    return this.listeners.add(listener);
  }

  async getDownloadData(platform: string, id: string | number): Promise<{ path: string; quality: string } | null> {
    const entry = (await this.entries())[musicItemKey(platform, id)];
    return entry?.data.downloadData ? copy(entry.data.downloadData) : null;
  }

  async getAllDownloaded(): Promise<Array<{ platform: string; musicId: string; path: string; quality: string }>> {
    const entries = await this.entries();
    const result = [];
    for (const entry of Object.values(entries)) {
      const download = entry.data?.downloadData;
      if (download && typeof download.path === "string" && download.path) {
        result.push({
          platform: entry.platform,
          musicId: entry.musicId,
          path: download.path,
          quality: download.quality,
        });
      }
    }
    return result;
  }

  async getMetaByDownloadPath(path: string): Promise<{ platform: string; musicId: string } | null> {
    const entries = await this.entries();
    const fold = this.caseInsensitivePaths();
    const wanted = fold ? path.toLowerCase() : path;
    for (const entry of Object.values(entries)) {
      const stored = entry.data?.downloadData?.path;
      if (typeof stored === "string" && (fold ? stored.toLowerCase() : stored) === wanted) {
        return { platform: entry.platform, musicId: entry.musicId };
      }
    }
    return null;
  }

  async getAssociatedLyric(platform: string, id: string | number): Promise<MediaMeta["associatedLyric"] | null> {
    const entry = (await this.entries())[musicItemKey(platform, id)];
    return entry?.data.associatedLyric ? copy(entry.data.associatedLyric) : null;
  }

  dispose(): void {
    this.listeners.clear();
  }
}
