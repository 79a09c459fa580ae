// The player's current item: its full record beside the short form in
// `currentMusicAtom`, the stored copy, its lyric, the script's extra facts
// about it, and whether it still goes to recently played.
import {
  isSameMusicItem,
  itemTraits,
  toSlimMusicItem,
  type MusicItem,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { PlayQueue } from "../queue/play-queue";
import { currentMusicAtom, playerStore } from "./player-atoms";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import type { PlayerPersistence } from "./player-persistence";
import type { PlayerSeams } from "./player-seams";

export interface CurrentItemParts {
  queue: PlayQueue;
  seams: PlayerSeams;
  persistence: PlayerPersistence;
  /** The playback action now running; an answer for an older one is dropped. */
  actionId(): number;
}

export class CurrentItem {
  /** The current item goes to recently played once it plays. */
  historyPending = false;
  /** The full record of the current item (`player.currentMusic`). */
  private full: MusicItem | null = null;
  private readonly store = playerStore;

  constructor(private readonly parts: CurrentItemParts) {}

  /** The short form of the current item, or null. */
  get shown(): SlimMusicItem | null {
    return this.store.get(currentMusicAtom);
  }

  isCurrent(item: { platform: string; id: string | number }): boolean {
    return isSameMusicItem(item, this.shown);
  }

  /** Makes the item current: its short form, the stored record, and its lyric (a station's lyric is reset). */
  set(item: MusicItem, fetchLyric = true): void {
    this.full = item;
    this.store.set(currentMusicAtom, toSlimMusicItem(item));
    this.parts.persistence.write(LOCAL_KEYS.playerCurrentMusic, item);
    if (itemTraits(item).live) this.parts.seams.lyrics?.reset();
    else if (fetchLyric) this.parts.seams.lyrics?.fetchLyric(item);
  }

  /** The saved item at setup: current without being stored again or its lyric fetched. */
  restore(item: MusicItem): void {
    this.full = item;
    this.store.set(currentMusicAtom, toSlimMusicItem(item));
  }

  clear(): void {
    this.historyPending = false;
    this.full = null;
    this.store.set(currentMusicAtom, null);
  }

  fullOf(item: { platform: string; id: string | number }): MusicItem | SlimMusicItem {
    if (this.full && isSameMusicItem(this.full, item)) return this.full;
    return this.parts.queue.getRawItem(item) ?? (item as MusicItem);
  }

  /**
   * The record to resolve: a full record is used as handed; only a list form
   * is completed, from the queue's copy or else the one stored in the sheets.
   */
  async playable(item: MusicItem): Promise<MusicItem> {
    if (item.$slim !== true) return item;
    const queued = this.parts.queue.getRawItem(item);
    if (queued) return queued;
    const stored = await this.parts.seams.sheets?.getRawMusicItem(item.platform, String(item.id)).catch(() => null);
    return stored ?? (this.fullOf(item) as MusicItem);
  }

  /** The script's "getMusicInfo" answer merged into the item while it is still current. */
  async enrich(item: MusicItem, artworkToHistory = false): Promise<void> {
    const { seams } = this.parts;
    const plugins = seams.plugins;
    if (!plugins) return;
    const actionId = this.parts.actionId();
    const answer = await plugins.getMusicInfo(item).catch(() => null);
    if (!answer || typeof answer !== "object" || actionId !== this.parts.actionId()) return;
    if (!this.isCurrent(item)) return;
    const merged: MusicItem = { ...item, ...answer, platform: item.platform, id: item.id };
    this.set(merged, false);
    if (artworkToHistory && !item.artwork && merged.artwork)
      await seams.history?.addRecentlyPlayed(merged).catch(() => {});
  }
}
