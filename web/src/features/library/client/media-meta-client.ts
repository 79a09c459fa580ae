import { musicItemKey } from "@/shared/music/records";
import { ListenerSet } from "@/shared/infra/listeners";
import type { MediaMeta, MediaMetaChange } from "../store/media-meta-store";

/** The part of "@infra/media-meta" the main window uses. */
export interface MediaMetaService {
  getMeta(platform: string, id: string | number): Promise<MediaMeta | null>;
  batchGetMeta(items: Array<{ platform: string; musicId: string | number }>): Promise<Array<[string, MediaMeta]>>;
  setMeta(platform: string, id: string | number, patch: Record<string, unknown>): Promise<void>;
  deleteMeta(platform: string, id: string | number): Promise<void>;
  queryByField(field: string): Promise<Array<{ platform: string; musicId: string; meta: MediaMeta }>>;
  onMetaChanged(listener: (change: MediaMetaChange) => void): () => void;
}

/**
 * Main-window cache over the media metadata store, kept current by the store's
 * change notices, so lists can read metadata synchronously after `preload`.
 */
export class MediaMetaClient {
  private readonly cache = new Map<string, MediaMeta>();
  private readonly listeners = new ListenerSet<[MediaMetaChange]>("[mediaMeta] change listener error:");
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly service: MediaMetaService) {}

  setup(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = this.service.onMetaChanged((change) => {
      const key = musicItemKey(change.platform, change.musicId);
      if (change.meta) this.cache.set(key, change.meta);
      else this.cache.delete(key);
      this.listeners.emit(change);
    });
  }

  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.cache.clear();
    this.listeners.clear();
  }

  getMetaSync(platform: string, id: string | number): MediaMeta | null {
    return this.cache.get(musicItemKey(platform, id)) ?? null;
  }

  async getMeta(platform: string, id: string | number): Promise<MediaMeta | null> {
    const key = musicItemKey(platform, id);
    const cached = this.cache.get(key);
    if (cached) return cached;
    const meta = await this.service.getMeta(platform, id);
    if (meta) this.cache.set(key, meta);
    return meta;
  }

  async preload(items: Array<{ platform: string; id: string | number }>): Promise<void> {
    const missing = items
      .filter((item) => !this.cache.has(musicItemKey(item.platform, item.id)))
      .map((item) => ({ platform: item.platform, musicId: item.id }));
    if (missing.length === 0) return;
    for (const [key, meta] of await this.service.batchGetMeta(missing)) this.cache.set(key, meta);
  }

  setMeta(platform: string, id: string | number, patch: Record<string, unknown>): Promise<void> {
    return this.service.setMeta(platform, id, patch);
  }

  deleteMeta(platform: string, id: string | number): Promise<void> {
    return this.service.deleteMeta(platform, id);
  }

  queryByField(field: string) {
    return this.service.queryByField(field);
  }

  onMetaChanged(listener: (change: MediaMetaChange) => void): () => void {
    return this.listeners.add(listener);
  }
}
