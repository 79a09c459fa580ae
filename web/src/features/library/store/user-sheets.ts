import { nanoid } from "nanoid";
import {
  FAVORITE_SHEET_ID,
  PLAY_QUEUE_SHEET_ID,
  LEGACY_RADIO_FAVORITE_SHEET_ID,
  itemTraits,
  musicItemKey,
  toSlimMusicItem,
  type MusicItem,
  type SlimMusicItem,
} from "@/shared/music/records";
import type {
  AddMusicResult,
  MusicSheet,
  MusicSheetFile,
  SheetDetail,
  SheetMeta,
  SheetRelation,
  SongRef,
  StoredMusicItem,
} from "../model/sheet-types";
import {
  FIXED_IDS,
  bySortOrder,
  isLegacyRadioRelation,
  lowest,
  parseRaw,
  refKeySet,
  relationKey,
  type SheetDocument,
} from "./sheet-document";

export const sheetLimitMessage = (limit: number) => `歌单歌曲数量已达上限（${limit}）`;
export const CANNOT_DELETE_FAVORITE = "无法删除默认收藏歌单";
export const CANNOT_DELETE_SYSTEM = "无法删除系统歌单";
export const CANNOT_UPDATE_SYSTEM = "无法修改系统歌单";
export const SHEET_NOT_FOUND = "歌单不存在";

const isListed = (s: MusicSheet) => s.type !== "system" && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID;

/**
 * The first `limit` stored songs of relations by ascending sortOrder (equal
 * ones in document order, as a stable sort gives them), in one pass over a
 * long sheet instead of sorting it.
 */
function firstStored(doc: MusicSheetFile, relations: SheetRelation[], limit: number): StoredMusicItem[] {
  const first: Array<{ r: SheetRelation; item: StoredMusicItem }> = [];
  for (const r of relations) {
    if (first.length >= limit && !(r.sortOrder < first[first.length - 1].r.sortOrder)) continue;
    const item = doc.items[relationKey(r)];
    if (!item) continue;
    let at = first.length;
    while (at > 0 && r.sortOrder < first[at - 1].r.sortOrder) at -= 1;
    first.splice(at, 0, { r, item });
    if (first.length > limit) first.pop();
  }
  return first.map((entry) => entry.item);
}

/** The sheet list: user sheets by sortOrder, the newest first among equals; each caller gets its own records. */
function listed(sheets: SheetMeta[]): SheetMeta[] {
  return sheets
    .filter(isListed)
    .map((s) => ({ ...s }))
    .sort((a, b) => a.sortOrder - b.sortOrder || b.createdAt - a.createdAt);
}

/** The user's sheets (the favourites among them), their songs and the stored full records. */
export class UserSheets {
  constructor(private readonly core: SheetDocument) {}

  // ---- sheets --------------------------------------------------------------

  async getAllSheets(): Promise<SheetMeta[]> {
    const early = await this.core.earlyReading();
    if (early) return listed(this.core.earlySheets(early));
    const doc = await this.core.load();
    const shown = doc.sheets.filter(isListed);
    // Only the sheets changed since the last call are counted again.
    const stale = new Map<string, SheetRelation[]>();
    for (const s of shown) if (!this.core.metas.has(s.id)) stale.set(s.id, []);
    if (stale.size > 0) {
      for (const r of doc.relations) {
        const list = stale.get(r.sheetId);
        if (list && !isLegacyRadioRelation(r)) list.push(r);
      }
      for (const s of shown) {
        const relations = stale.get(s.id);
        if (relations) this.core.metas.set(s.id, this.core.metaOf(doc, s, relations));
      }
    }
    return listed(shown.map((s) => this.core.metas.get(s.id)!));
  }

  /**
   * The sheet's record as the sheet list shows it, with its first `limit`
   * songs, without building the whole list: before the document is loaded
   * from the host's reading, after from the document. Null where
   * `getSheetDetail` answers null.
   */
  async getSheetRows(id: string, limit: number): Promise<SheetDetail | null> {
    const early = await this.core.earlyReading();
    const rows = early && (await this.core.reading?.rows(id, limit));
    if (rows) return { ...rows.sheet, musicList: rows.songs.map((song) => toSlimMusicItem(song)) };
    const doc = await this.core.load();
    if (id === LEGACY_RADIO_FAVORITE_SHEET_ID) return null;
    const built = this.core.details.get(id);
    if (built) return { ...built, musicList: built.musicList.slice(0, limit) };
    const sheet = this.core.sheetById(doc, id);
    if (!sheet) return null;
    const relations = this.core.sheetRelations(doc, id);
    const musicList: SlimMusicItem[] = [];
    for (const item of firstStored(doc, relations, limit)) musicList.push(this.core.slimFormOf(item));
    return { ...(this.core.metas.get(id) ?? this.core.metaOf(doc, sheet, relations)), musicList };
  }

  async getSheetDetail(id: string): Promise<SheetDetail | null> {
    const doc = await this.core.load();
    if (id === LEGACY_RADIO_FAVORITE_SHEET_ID) return null;
    let detail = this.core.details.get(id);
    if (!detail) {
      const sheet = this.core.sheetById(doc, id);
      if (!sheet) return null;
      const relations = this.core.sheetRelations(doc, id).sort(bySortOrder);
      // Each song is looked up once, for the list and for the sheet's artwork.
      const stored = relations.map((r) => doc.items[relationKey(r)]);
      const musicList: SlimMusicItem[] = [];
      for (const item of stored) {
        if (!item) continue;
        musicList.push(this.core.slimFormOf(item));
      }
      detail = { ...this.core.metaOf(doc, sheet, relations, stored), musicList };
      this.core.details.set(id, detail);
    }
    // Each caller gets its own list and record; the songs are read-only.
    return { ...detail, musicList: detail.musicList.slice() };
  }

  async createSheet(fields: {
    title: string;
    artwork?: string | null;
    description?: string | null;
    type?: "user" | "system";
    folderPath?: string | null;
  }): Promise<SheetMeta> {
    const doc = await this.core.load();
    const now = this.core.now();
    const sheet: MusicSheet = {
      id: nanoid(),
      title: fields.title,
      artwork: fields.artwork ?? null,
      description: fields.description ?? null,
      type: fields.type ?? "user",
      folderPath: fields.folderPath ?? null,
      sortOrder: 0,
      createdAt: now,
      updatedAt: now,
    };
    doc.sheets.push(sheet);
    this.core.changed([sheet.id]);
    this.core.emit("user", undefined, true);
    return { ...sheet, worksNum: 0, latestArtwork: null };
  }

  async deleteSheet(id: string): Promise<void> {
    const doc = await this.core.load();
    if (id === FAVORITE_SHEET_ID) throw new Error(CANNOT_DELETE_FAVORITE);
    if (FIXED_IDS.has(id)) throw new Error(CANNOT_DELETE_SYSTEM);
    if (!this.core.sheetById(doc, id)) return;
    doc.sheets = doc.sheets.filter((s) => s.id !== id);
    doc.relations = doc.relations.filter((r) => r.sheetId !== id);
    this.core.changed([id]);
    this.core.schedulePurge();
    this.core.emit("user", undefined, true);
  }

  async updateSheet(fields: {
    id: string;
    title?: string | null;
    artwork?: string | null;
    description?: string | null;
    sortOrder?: number | null;
  }): Promise<void> {
    const doc = await this.core.load();
    const sheet = this.core.sheetById(doc, fields.id);
    if (!sheet) return;
    if (sheet.type === "system" || fields.id === LEGACY_RADIO_FAVORITE_SHEET_ID) throw new Error(CANNOT_UPDATE_SYSTEM);
    if (fields.title != null) sheet.title = fields.title;
    if (fields.artwork != null) sheet.artwork = fields.artwork;
    if (fields.description != null) sheet.description = fields.description;
    if (fields.sortOrder != null) sheet.sortOrder = fields.sortOrder;
    sheet.updatedAt = this.core.now();
    this.core.changed([sheet.id]);
    this.core.emit("user", undefined, true);
  }

  async clearSheet(id: string): Promise<void> {
    const doc = await this.core.load();
    doc.relations = doc.relations.filter((r) => r.sheetId !== id || isLegacyRadioRelation(r));
    this.core.changed([id]);
    this.core.schedulePurge();
    this.core.emit("user", id, true);
  }

  // ---- songs in sheets -----------------------------------------------------

  async addMusic(sheetId: string, items: MusicItem[]): Promise<AddMusicResult> {
    const doc = await this.core.load();
    if (sheetId === LEGACY_RADIO_FAVORITE_SHEET_ID) return { added: 0, truncated: 0 };
    const offered = items.filter((item) => item && itemTraits(item).inLibrary);
    if (offered.length === 0) return { added: 0, truncated: 0 };
    // Relations to a sheet that does not exist would be invisible everywhere:
    // the caller would see success while the songs went nowhere.
    if (!this.core.sheetById(doc, sheetId)) throw new Error(SHEET_NOT_FOUND);

    const relations = this.core.sheetRelations(doc, sheetId, true);
    const existing = new Set<string>();
    let count = 0;
    for (const r of relations) {
      existing.add(relationKey(r));
      if (!isLegacyRadioRelation(r)) count += 1;
    }
    const low = lowest(relations);
    const room = this.core.maxSheetSize - count;
    if (room <= 0) throw new Error(sheetLimitMessage(this.core.maxSheetSize));

    const taken = offered.slice(0, room);
    const base = low - taken.length;
    const now = this.core.now();
    taken.forEach((item, i) => {
      const key = this.core.storeItem(doc, item);
      if (existing.has(key)) return;
      existing.add(key);
      doc.relations.push({
        sheetId,
        platform: item.platform,
        musicId: String(item.id),
        sortOrder: base + i,
        addedAt: now,
      });
    });
    this.core.changed([sheetId]);
    this.core.emit("user", sheetId, true);
    return { added: taken.length, truncated: offered.length - taken.length };
  }

  async removeMusic(sheetId: string, items: SongRef[]): Promise<void> {
    const doc = await this.core.load();
    const keys = refKeySet(items);
    doc.relations = doc.relations.filter(
      (r) => r.sheetId !== sheetId || isLegacyRadioRelation(r) || !keys.has(relationKey(r)),
    );
    this.core.changed([sheetId]);
    this.core.schedulePurge();
    this.core.emit("user", sheetId, true);
  }

  async removeFromAllSheets(items: SongRef[]): Promise<void> {
    const doc = await this.core.load();
    const keys = refKeySet(items);
    doc.relations = doc.relations.filter(
      (r) => r.sheetId === PLAY_QUEUE_SHEET_ID || isLegacyRadioRelation(r) || !keys.has(relationKey(r)),
    );
    this.core.changed();
    this.core.schedulePurge();
    this.core.emit("user", undefined, true);
  }

  async updateMusicOrder(sheetId: string, items: SongRef[]): Promise<void> {
    const doc = await this.core.load();
    // Platform, then id: a sheet of 100,000 songs is renumbered without
    // building a joined key per song and per relation.
    const position = new Map<string, Map<string, number>>();
    items.forEach((item, i) => {
      let ids = position.get(item.platform);
      if (!ids) position.set(item.platform, (ids = new Map()));
      ids.set(String(item.id), i);
    });
    for (const r of doc.relations) {
      if (r.sheetId !== sheetId) continue;
      const at = position.get(r.platform)?.get(r.musicId);
      if (at !== undefined) r.sortOrder = at;
    }
    this.core.changed([sheetId]);
    this.core.noticeMutation(sheetId);
  }

  async getRawMusicItem(platform: string, id: string | number): Promise<MusicItem | null> {
    const doc = await this.core.load();
    return parseRaw(doc.items[musicItemKey(platform, id)]?.raw);
  }

  async getRawMusicItems(items: SongRef[]): Promise<MusicItem[]> {
    const doc = await this.core.load();
    const result: MusicItem[] = [];
    for (const item of items) {
      const raw = parseRaw(doc.items[musicItemKey(item.platform, item.id)]?.raw);
      if (raw) result.push(raw);
    }
    return result;
  }
}
