import { nanoid } from "nanoid";
import { yieldTurn } from "@/shared/stores/incremental-json";
import { FAVORITE_SHEET_ID, LEGACY_RADIO_FAVORITE_SHEET_ID, isRadioItem, type MusicItem } from "@/shared/music/records";
import type { ImportResult, ImportedSheet, MusicSheet, MusicSheetFile, SheetRelation } from "../model/sheet-types";
import {
  FIXED_IDS,
  bySortOrder,
  highest,
  isLegacyRadioRelation,
  parseRaw,
  relationKey,
  textOr,
  type PreparedItems,
  type SheetDocument,
} from "./sheet-document";

/** `applySyncedSheets` refused: the sheets changed after the sync read them. */
export const SHEETS_CHANGED_DURING_SYNC = "歌单在同步期间被修改";

/**
 * The user sheets in bulk: export for a backup, import from one, the sheets a
 * sync brings, and the move of legacy radio favourites out to the radio feature.
 */
export class SheetTransfer {
  constructor(private readonly core: SheetDocument) {}

  // ---- backup and sync -----------------------------------------------------

  async getExportableSheets(): Promise<Array<{ id: string; title: string }>> {
    const doc = await this.core.load();
    return doc.sheets
      .filter((s) => s.type !== "system" && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID)
      .map((s) => ({ id: s.id, title: s.title }));
  }

  async getSheetMusicRaw(sheetId: string): Promise<MusicItem[]> {
    return this.exported(sheetId, (_, raw) => parseRaw(raw) as MusicItem);
  }

  /**
   * The songs `getSheetMusicRaw` answers, as their keys only: read from the
   * relations, without parsing a stored song (what a sync's hash compares).
   */
  getSheetSongKeys(sheetId: string): Promise<Array<{ platform: string; id: string }>> {
    return this.exported(sheetId, (relation) => ({ platform: relation.platform, id: relation.musicId }));
  }

  /**
   * The songs `getSheetMusicRaw` answers, as their keys and their stored JSON
   * texts: a backup document is made of the texts as they are, without
   * parsing 100,000 songs to write them out again.
   */
  async getSheetExport(sheetId: string): Promise<{ keys: Array<{ platform: string; id: string }>; texts: string[] }> {
    const keys: Array<{ platform: string; id: string }> = [];
    const texts = await this.exported(sheetId, (relation, raw) => {
      keys.push({ platform: relation.platform, id: relation.musicId });
      return raw;
    });
    return { keys, texts };
  }

  /**
   * `pick` of each song a sheet exports, in order, with its stored text. The
   * sheet's songs are those of the moment of the call; their stored texts
   * are read a slice at a time, with turns for the page in between.
   */
  private async exported<T>(sheetId: string, pick: (relation: SheetRelation, raw: string) => T): Promise<T[]> {
    const doc = await this.core.load();
    if (sheetId === LEGACY_RADIO_FAVORITE_SHEET_ID) return [];
    const relations = this.core.sheetRelations(doc, sheetId).sort(bySortOrder);
    const result: T[] = [];
    for (let from = 0; from < relations.length; from += EXPORTED_PER_TURN) {
      if (from > 0) await yieldTurn();
      const to = Math.min(relations.length, from + EXPORTED_PER_TURN);
      for (let i = from; i < to; i += 1) {
        const relation = relations[i];
        const stored = isRadioItem(relation) ? undefined : doc.items[relationKey(relation)];
        if (stored && typeof stored.raw === "string" && this.core.rawReadable(stored))
          result.push(pick(relation, stored.raw));
      }
    }
    return result;
  }

  /**
   * The songs' stored records are prepared first, sheet by sheet (after
   * each sheet's progress report) and a slice at a time, with turns for the
   * page in between; the change itself is then one synchronous step, so no
   * other operation interleaves with it. With `expectedRevision`, refuses
   * (throws SHEETS_CHANGED_DURING_SYNC, changing nothing) when the sheets
   * changed since that revision was read, the preparation included.
   */
  async importSheets(
    sheets: ImportedSheet[],
    mode: "append" | "overwrite",
    onProgress?: (current: number, total: number, title: string) => void,
    expectedRevision?: number,
  ): Promise<ImportResult> {
    const loaded = await this.core.load();
    const cleaned = cleanImported(sheets);
    if (cleaned.length === 0) return { sheetsCount: 0, songsCount: 0 };
    const prepared: PreparedItems[] = [];
    for (let i = 0; i < cleaned.length; i += 1) {
      onProgress?.(i + 1, cleaned.length, cleaned[i].title);
      await new Promise<void>((resolve) => setTimeout(resolve, 0));
      prepared.push(await this.core.prepareItems(loaded, cleaned[i].musicList));
    }
    const doc = await this.core.load();
    await this.core.writesSettled();
    this.refuseWhenMoved(expectedRevision);
    if (mode === "overwrite") this.resetUserSheets(doc);
    let songsCount = 0;
    cleaned.forEach((sheet, i) => {
      const target = this.resolveImportSheetId(doc, sheet, mode === "overwrite", 0);
      songsCount += this.appendSheetRelations(doc, target, sheet.musicList, prepared[i]);
    });
    this.core.countRevision();
    this.core.schedulePurge();
    this.core.changed();
    this.core.emit("internal");
    // Answered once the library is on disk: a success is never undone by a kill.
    await this.core.saveNow();
    return { sheetsCount: cleaned.length, songsCount };
  }

  /**
   * Made like an import (the songs prepared first, then one synchronous step). With
   * `expectedRevision`, refuses (throws SHEETS_CHANGED_DURING_SYNC, changing
   * nothing) when the sheets changed since that revision was read.
   */
  async applySyncedSheets(sheets: ImportedSheet[], expectedRevision?: number): Promise<ImportResult> {
    const loaded = await this.core.load();
    this.refuseWhenMoved(expectedRevision);
    const cleaned = cleanImported(sheets);
    if (cleaned.length === 0) return { sheetsCount: 0, songsCount: 0 };
    const prepared: PreparedItems[] = [];
    for (const sheet of cleaned) prepared.push(await this.core.prepareItems(loaded, sheet.musicList));
    const doc = await this.core.load();
    await this.core.writesSettled();
    this.refuseWhenMoved(expectedRevision);
    this.resetUserSheets(doc);
    let songsCount = 0;
    cleaned.forEach((sheet, i) => {
      const target = this.resolveImportSheetId(doc, sheet, true, i);
      songsCount += this.appendSheetRelations(doc, target, sheet.musicList, prepared[i]);
    });
    this.core.schedulePurge();
    this.core.changed();
    this.core.emit("internal");
    await this.core.saveNow();
    return { sheetsCount: cleaned.length, songsCount };
  }

  private refuseWhenMoved(expectedRevision: number | undefined): void {
    if (expectedRevision !== undefined && expectedRevision !== this.core.revision)
      throw new Error(SHEETS_CHANGED_DURING_SYNC);
  }

  private resetUserSheets(doc: MusicSheetFile): void {
    const dropped = new Set(doc.sheets.filter((s) => s.type !== "system" && !FIXED_IDS.has(s.id)).map((s) => s.id));
    doc.sheets = doc.sheets.filter((s) => !dropped.has(s.id));
    doc.relations = doc.relations.filter(
      (r) => !dropped.has(r.sheetId) && (r.sheetId !== FAVORITE_SHEET_ID || isLegacyRadioRelation(r)),
    );
  }

  private resolveImportSheetId(doc: MusicSheetFile, sheet: CleanSheet, keepId: boolean, sortOrder: number): string {
    if (sheet.id === FAVORITE_SHEET_ID && this.core.sheetById(doc, FAVORITE_SHEET_ID)) return FAVORITE_SHEET_ID;
    const usable = keepId && sheet.id !== "" && !FIXED_IDS.has(sheet.id) && !this.core.sheetById(doc, sheet.id);
    const now = this.core.now();
    const created: MusicSheet = {
      id: usable ? sheet.id : nanoid(),
      title: sheet.title,
      artwork: null,
      description: null,
      type: "user",
      folderPath: null,
      sortOrder,
      createdAt: now,
      updatedAt: now,
    };
    doc.sheets.push(created);
    return created.id;
  }

  private appendSheetRelations(
    doc: MusicSheetFile,
    sheetId: string,
    songs: MusicItem[],
    prepared: PreparedItems,
  ): number {
    const relations = this.core.sheetRelations(doc, sheetId, true);
    const existing = new Set(relations.map(relationKey));
    let next = Math.max(0, highest(relations));
    const now = this.core.now();
    const keys = this.core.commitItems(doc, prepared);
    songs.forEach((song, i) => {
      const key = keys[i];
      if (existing.has(key)) return;
      existing.add(key);
      next += 1;
      doc.relations.push({ sheetId, platform: song.platform, musicId: String(song.id), sortOrder: next, addedAt: now });
    });
    return songs.length;
  }

  // ---- legacy radio favourites (moved out by the radio feature) ------------

  /**
   * The legacy radio relations in move order (within a sheet by sortOrder,
   * "__radio_favorite__" before "favorite"), each with its parsed stored item.
   * The radio feature validates the stations, writes them to its own lists and
   * then calls `dropLegacyRadio`.
   */
  async takeLegacyRadioRelations(): Promise<{
    relations: Array<{ relation: SheetRelation; item: MusicItem | null }>;
    hasLegacySheet: boolean;
  }> {
    const doc = await this.core.load();
    const of = (sheetId: string) =>
      doc.relations.filter((r) => r.sheetId === sheetId && isLegacyRadioRelation(r)).sort(bySortOrder);
    const ordered = [...of(LEGACY_RADIO_FAVORITE_SHEET_ID), ...of(FAVORITE_SHEET_ID)];
    return {
      relations: ordered.map((relation) => ({
        relation: { ...relation },
        item: parseRaw(doc.items[relationKey(relation)]?.raw),
      })),
      hasLegacySheet: !!this.core.sheetById(doc, LEGACY_RADIO_FAVORITE_SHEET_ID),
    };
  }

  /** Removes the legacy radio relations, the old radio sheet and their now unreferenced songs. */
  async dropLegacyRadio(): Promise<void> {
    const doc = await this.core.load();
    const movedKeys = new Set(doc.relations.filter(isLegacyRadioRelation).map(relationKey));
    doc.relations = doc.relations.filter(
      (r) => !isLegacyRadioRelation(r) && r.sheetId !== LEGACY_RADIO_FAVORITE_SHEET_ID,
    );
    doc.sheets = doc.sheets.filter((s) => s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID);
    const stillReferenced = new Set(doc.relations.map(relationKey));
    for (const key of movedKeys) if (!stillReferenced.has(key)) this.core.dropItem(doc, key);
    this.core.changed();
  }
}

const EXPORTED_PER_TURN = 25_000;

interface CleanSheet {
  id: string;
  title: string;
  musicList: MusicItem[];
}

function cleanImported(sheets: ImportedSheet[]): CleanSheet[] {
  if (!Array.isArray(sheets)) return [];
  return sheets
    .filter((s) => s && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID)
    .map((s) => ({
      id: typeof s.id === "string" ? s.id : s.id == null ? "" : String(s.id),
      title: textOr(s.title, ""),
      musicList: (Array.isArray(s.musicList) ? s.musicList : []).filter(
        (m): m is MusicItem => !!m && typeof m === "object" && !isRadioItem(m as MusicItem),
      ),
    }));
}
