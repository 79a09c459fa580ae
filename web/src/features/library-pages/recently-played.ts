// The recently played list: newest first, at most 500 songs, kept in the
// window's key-value store under "recentlyPlayed" and mirrored in one atom.
import { atom, getDefaultStore, useAtomValue } from "jotai";
import { useEffect } from "react";
import { isSameMusicItem, musicItemKey, type MusicItem } from "@/shared/music/records";
import { rendererLogger } from "@/shared/logger/renderer-logger";
import { useRequiredPageService } from "@/shared/services";

export const RECENTLY_PLAYED_KEY = "recentlyPlayed";
export const RECENTLY_PLAYED_LIMIT = 500;

interface Storage {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  remove(key: string): Promise<void>;
}

export class RecentlyPlayedList {
  readonly listAtom = atom<MusicItem[]>([]);
  private loading: Promise<void> | null = null;

  constructor(
    private readonly storage: Storage,
    private readonly store = getDefaultStore(),
    private readonly warn: (message: string, error: unknown) => void = (message, error) =>
      rendererLogger().warn(message, error),
  ) {}

  /** Reads the stored list once; a failed read is tried again at the next use. */
  load(): Promise<void> {
    this.loading ??= this.storage.get(RECENTLY_PLAYED_KEY).then(
      (stored) => this.store.set(this.listAtom, Array.isArray(stored) ? (stored as MusicItem[]) : []),
      (error) => {
        this.loading = null;
        this.warn("[recentlyPlayed] Failed to load from IndexedDB", error);
      },
    );
    return this.loading;
  }

  list(): MusicItem[] {
    return this.store.get(this.listAtom);
  }

  async add(item: MusicItem): Promise<void> {
    if (!item || !item.id || !item.platform) return;
    await this.load();
    const next = [item, ...this.list().filter((entry) => !isSameMusicItem(entry, item))].slice(
      0,
      RECENTLY_PLAYED_LIMIT,
    );
    this.commit(next, "add");
  }

  async remove(items: MusicItem | MusicItem[]): Promise<void> {
    const gone = Array.isArray(items) ? items : [items];
    await this.load();
    this.commit(
      this.list().filter((entry) => !gone.some((item) => isSameMusicItem(entry, item))),
      "remove",
    );
  }

  /** Older entries after the current ones: those not present yet, up to the limit. */
  async appendOlder(items: readonly MusicItem[]): Promise<void> {
    await this.load();
    const current = this.list();
    const seen = new Set(current.map((entry) => musicItemKey(entry.platform, entry.id)));
    const next = [...current];
    for (const item of items) {
      if (next.length >= RECENTLY_PLAYED_LIMIT) break;
      if (!item || !item.id || !item.platform || seen.has(musicItemKey(item.platform, item.id))) continue;
      seen.add(musicItemKey(item.platform, item.id));
      next.push(item);
    }
    this.commit(next, "add");
  }

  async clear(): Promise<void> {
    await this.load();
    this.store.set(this.listAtom, []);
    this.storage
      .remove(RECENTLY_PLAYED_KEY)
      .catch((error) => this.warn("[recentlyPlayed] Failed to persist after clear", error));
  }

  private commit(next: MusicItem[], action: "add" | "remove"): void {
    this.store.set(this.listAtom, next);
    this.storage
      .set(RECENTLY_PLAYED_KEY, next)
      .catch((error) => this.warn(`[recentlyPlayed] Failed to persist after ${action}`, error));
  }
}

declare module "@/shared/services" {
  interface PageServiceMap {
    /** The main window's recently played list, made by its composition. */
    "recently-played": RecentlyPlayedList;
  }
}

export function useRecentlyPlayed(): MusicItem[] {
  const recentlyPlayed = useRequiredPageService("recently-played");
  useEffect(() => void recentlyPlayed.load(), [recentlyPlayed]);
  return useAtomValue(recentlyPlayed.listAtom);
}
