import { nanoid } from "nanoid";
import { yieldTurn } from "@/shared/store/incremental-json";
import { FAVORITE_SHEET_ID, LEGACY_RADIO_FAVORITE_SHEET_ID, itemTraits, type MusicItem } from "@/shared/music/records";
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

  /**
   * Every exported sheet (the non-system sheets but the legacy radio one, in
   * document order) with the keys and the stored JSON texts of its songs by
   * ascending sortOrder, radio songs and unreadable texts left out: a backup
   * document is made of the texts as they are, and a sync's hash reads the
   * keys, without parsing a stored song. One pass over the relations serves
   * every sheet, so 20,000 sheets cost no more than one sheet of as many
   * songs. The sheets' songs are those of the moment of the call; their
   * stored texts are read a slice at a time (sheets and songs counted
   * together), with turns for the page in between.
   */
  async getSheetsExport(): Promise<ExportedSheet[]> {
    const doc = await this.core.load();
    const sheets = doc.sheets.filter((s) => s.type !== "system" && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID);
    const bySheet = new Map<string, SheetRelation[]>(sheets.map((s) => [s.id, []]));
    for (const relation of doc.relations) {
      if (isLegacyRadioRelation(relation)) continue;
      bySheet.get(relation.sheetId)?.push(relation);
    }
    const ordered = sheets.map((s) => [...bySheet.get(s.id)!].sort(bySortOrder));
    const result: ExportedSheet[] = [];
    let work = 0;
    for (let i = 0; i < sheets.length; i += 1) {
      const exported: ExportedSheet = { id: sheets[i].id, title: sheets[i].title, keys: [], texts: [] };
      result.push(exported);
      if (++work >= EXPORTED_PER_TURN) ((work = 0), await yieldTurn());
      for (const relation of ordered[i]) {
        if (++work >= EXPORTED_PER_TURN) ((work = 0), await yieldTurn());
        const stored = itemTraits(relation).inLibrary ? doc.items[relationKey(relation)] : undefined;
        if (stored && typeof stored.raw === "string" && this.core.rawReadable(stored)) {
          exported.keys.push({ platform: relation.platform, id: relation.musicId });
          exported.texts.push(stored.raw);
        }
      }
    }
    return result;
  }

  /**
   * The songs' stored records are prepared first, sheet by sheet (each
   * sheet's progress reported) and a slice at a time, with turns for the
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
    const prepared = await this.prepareSheets(loaded, cleaned, onProgress);
    const doc = await this.core.load();
    await this.core.writesSettled();
    this.refuseWhenMoved(expectedRevision);
    if (mode === "overwrite") this.resetUserSheets(doc);
    const songsCount = this.importInto(doc, cleaned, prepared, mode === "overwrite", () => 0);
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
    const prepared = await this.prepareSheets(loaded, cleaned);
    const doc = await this.core.load();
    await this.core.writesSettled();
    this.refuseWhenMoved(expectedRevision);
    this.resetUserSheets(doc);
    const songsCount = this.importInto(doc, cleaned, prepared, true, (i) => i);
    this.core.schedulePurge();
    this.core.changed();
    this.core.emit("internal");
    await this.core.saveNow();
    return { sheetsCount: cleaned.length, songsCount };
  }

  /**
   * Every sheet's songs prepared for storing, each sheet's progress reported
   * first. The page gets a turn at the start and after every slice of work
   * (sheets and songs counted together): a progress display repaints, and
   * 20,000 empty sheets cost a few turns, not one timer each.
   */
  private async prepareSheets(
    doc: MusicSheetFile,
    cleaned: CleanSheet[],
    onProgress?: (current: number, total: number, title: string) => void,
  ): Promise<PreparedItems[]> {
    const prepared: PreparedItems[] = [];
    let work = IMPORTED_PER_TURN;
    for (let i = 0; i < cleaned.length; i += 1) {
      onProgress?.(i + 1, cleaned.length, cleaned[i].title);
      work += 1 + cleaned[i].musicList.length;
      if (work >= IMPORTED_PER_TURN) ((work = 0), await yieldTurn());
      prepared.push(await this.core.prepareItems(doc, cleaned[i].musicList));
    }
    return prepared;
  }

  /**
   * Lays the cleaned sheets into the document: each resolved to its target
   * sheet, its songs appended. The sheets' ids and relations are indexed
   * once, so the step is linear in sheets plus relations.
   */
  private importInto(
    doc: MusicSheetFile,
    cleaned: CleanSheet[],
    prepared: PreparedItems[],
    keepId: boolean,
    sortOrderOf: (index: number) => number,
  ): number {
    const ids = new Set(doc.sheets.map((s) => s.id));
    const bySheet = new Map<string, SheetRelation[]>();
    for (const relation of doc.relations) {
      const list = bySheet.get(relation.sheetId);
      if (list) list.push(relation);
      else bySheet.set(relation.sheetId, [relation]);
    }
    let songsCount = 0;
    cleaned.forEach((sheet, i) => {
      const target = this.resolveImportSheetId(doc, ids, sheet, keepId, sortOrderOf(i));
      let relations = bySheet.get(target);
      if (!relations) bySheet.set(target, (relations = []));
      songsCount += this.appendSheetRelations(doc, target, relations, sheet.musicList, prepared[i]);
    });
    return songsCount;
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

  /** `ids` holds the ids of the document's sheets; a created sheet's is added. */
  private resolveImportSheetId(
    doc: MusicSheetFile,
    ids: Set<string>,
    sheet: CleanSheet,
    keepId: boolean,
    sortOrder: number,
  ): string {
    if (sheet.id === FAVORITE_SHEET_ID && ids.has(FAVORITE_SHEET_ID)) return FAVORITE_SHEET_ID;
    const usable = keepId && sheet.id !== "" && !FIXED_IDS.has(sheet.id) && !ids.has(sheet.id);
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
    ids.add(created.id);
    return created.id;
  }

  /** `relations` holds the sheet's relations (legacy radio ones included); the new ones are added. */
  private appendSheetRelations(
    doc: MusicSheetFile,
    sheetId: string,
    relations: SheetRelation[],
    songs: MusicItem[],
    prepared: PreparedItems,
  ): number {
    const existing = new Set(relations.map(relationKey));
    let next = Math.max(0, highest(relations));
    const now = this.core.now();
    const keys = this.core.commitItems(doc, prepared);
    songs.forEach((song, i) => {
      const key = keys[i];
      if (existing.has(key)) return;
      existing.add(key);
      next += 1;
      const relation = { sheetId, platform: song.platform, musicId: String(song.id), sortOrder: next, addedAt: now };
      doc.relations.push(relation);
      relations.push(relation);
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
/** Sheets plus songs an import prepares between two turns of the page. */
const IMPORTED_PER_TURN = 5_000;

/** An exported sheet: its songs' keys and stored JSON texts, in order. */
export interface ExportedSheet {
  id: string;
  title: string;
  keys: Array<{ platform: string; id: string }>;
  texts: string[];
}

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
        (m): m is MusicItem => !!m && typeof m === "object" && itemTraits(m as MusicItem).inLibrary,
      ),
    }));
}
