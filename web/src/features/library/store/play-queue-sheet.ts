import { MAX_QUEUE_TAKE, PLAY_QUEUE_SHEET_ID, type MusicItem, type SlimMusicItem } from "@/shared/music/records";
import type { SheetRelation, SongRef } from "../model/sheet-types";
import { bySortOrder, parseRaw, refKeySet, relationKey, type SheetDocument } from "./sheet-document";

/** The player's queue as kept across restarts, a system sheet of its own. */
export class PlayQueueSheet {
  constructor(private readonly core: SheetDocument) {}

  /**
   * The queue by sortOrder, each song as its stored full record, so the
   * player resolves a restored queue's songs without looking them up again;
   * a song stored only in its list form comes in that form.
   */
  async playQueueGetAll(): Promise<Array<MusicItem | SlimMusicItem>> {
    const doc = await this.core.load();
    const songs: Array<MusicItem | SlimMusicItem> = [];
    for (const r of this.core.sheetRelations(doc, PLAY_QUEUE_SHEET_ID).sort(bySortOrder)) {
      const stored = doc.items[relationKey(r)];
      if (!stored) continue;
      const full = parseRaw(stored.raw);
      // Ids stay text, as in every list the store answers.
      songs.push(full ? { ...full, id: stored.id } : this.core.slimFormOf(stored));
    }
    return songs;
  }

  async playQueueSet(items: MusicItem[], fromSheetId?: string): Promise<void> {
    const doc = await this.core.load();
    const others = doc.relations.filter((r) => r.sheetId !== PLAY_QUEUE_SHEET_ID);
    const queue: SheetRelation[] = [];
    const now = this.core.now();
    if (fromSheetId) {
      for (const r of this.core.sheetRelations(doc, fromSheetId).sort(bySortOrder).slice(0, MAX_QUEUE_TAKE)) {
        queue.push({
          sheetId: PLAY_QUEUE_SHEET_ID,
          platform: r.platform,
          musicId: r.musicId,
          sortOrder: r.sortOrder,
          addedAt: now,
        });
      }
    } else {
      items.slice(0, MAX_QUEUE_TAKE).forEach((item, i) => {
        this.core.storeItem(doc, item);
        queue.push({
          sheetId: PLAY_QUEUE_SHEET_ID,
          platform: item.platform,
          musicId: String(item.id),
          sortOrder: i,
          addedAt: now,
        });
      });
    }
    doc.relations = others.concat(queue);
    this.core.changed([PLAY_QUEUE_SHEET_ID]);
    this.core.schedulePurge();
  }

  async playQueueAdd(items: MusicItem[], index: number): Promise<void> {
    const doc = await this.core.load();
    const keys = refKeySet(items);
    const others: SheetRelation[] = [];
    const kept: SheetRelation[] = [];
    for (const r of doc.relations) {
      if (r.sheetId !== PLAY_QUEUE_SHEET_ID) others.push(r);
      else if (!keys.has(relationKey(r))) kept.push(r);
    }
    kept.sort(bySortOrder);
    const now = this.core.now();
    const inserted = items.map((item) => {
      this.core.storeItem(doc, item);
      return {
        sheetId: PLAY_QUEUE_SHEET_ID,
        platform: item.platform,
        musicId: String(item.id),
        sortOrder: 0,
        addedAt: now,
      };
    });
    const at = Math.min(Math.max(Math.trunc(index) || 0, 0), kept.length);
    const queue = kept.slice(0, at).concat(inserted, kept.slice(at)).slice(0, MAX_QUEUE_TAKE);
    queue.forEach((r, i) => (r.sortOrder = i));
    doc.relations = others.concat(queue);
    this.core.changed([PLAY_QUEUE_SHEET_ID]);
  }

  async playQueueRemove(items: SongRef[]): Promise<void> {
    await this.removeQueueRelations(refKeySet(items));
  }

  async playQueueClear(): Promise<void> {
    await this.removeQueueRelations(null);
  }

  private async removeQueueRelations(keys: Set<string> | null): Promise<void> {
    const doc = await this.core.load();
    doc.relations = doc.relations.filter(
      (r) => r.sheetId !== PLAY_QUEUE_SHEET_ID || (keys !== null && !keys.has(relationKey(r))),
    );
    this.core.changed([PLAY_QUEUE_SHEET_ID]);
    this.core.schedulePurge();
  }
}
