import { MAX_QUEUE_TAKE, PLAY_QUEUE_SHEET_ID, type MusicItem, type SlimMusicItem } from "@/shared/music/records";
import type { SheetRelation, SongRef } from "../model/sheet-types";
import { bySortOrder, refKeySet, relationKey, type SheetDocument } from "./sheet-document";
import type { UserSheets } from "./user-sheets";

/** The player's queue as kept across restarts, a system sheet of its own. */
export class PlayQueueSheet {
  constructor(
    private readonly core: SheetDocument,
    private readonly sheets: UserSheets,
  ) {}

  async playQueueGetAll(): Promise<SlimMusicItem[]> {
    return (await this.sheets.getSheetDetail(PLAY_QUEUE_SHEET_ID))?.musicList ?? [];
  }

  async playQueueSet(items: MusicItem[], fromSheetId?: string): Promise<void> {
    const doc = await this.core.load();
    const others = doc.relations.filter((r) => r.sheetId !== PLAY_QUEUE_SHEET_ID);
    const queue: SheetRelation[] = [];
    const now = this.core.now();
    if (fromSheetId) {
      for (const r of this.core.sheetRelations(doc, fromSheetId).sort(bySortOrder).slice(0, MAX_QUEUE_TAKE)) {
        queue.push({ sheetId: PLAY_QUEUE_SHEET_ID, platform: r.platform, musicId: r.musicId, sortOrder: r.sortOrder, addedAt: now });
      }
    } else {
      items.slice(0, MAX_QUEUE_TAKE).forEach((item, i) => {
        this.core.storeItem(doc, item);
        queue.push({ sheetId: PLAY_QUEUE_SHEET_ID, platform: item.platform, musicId: String(item.id), sortOrder: i, addedAt: now });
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
      return { sheetId: PLAY_QUEUE_SHEET_ID, platform: item.platform, musicId: String(item.id), sortOrder: 0, addedAt: now };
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
