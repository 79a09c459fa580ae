import { MAX_SHEET_SIZE, type MusicItem, type SlimMusicItem } from "@/shared/music/records";
import type { DocumentStore } from "../model/document-store";
import type {
  AddMusicResult,
  ImportResult,
  ImportedSheet,
  MusicSheetEvent,
  MusicSheetFile,
  SheetDetail,
  SheetMeta,
  SheetRelation,
  SongRef,
  StarredSheet,
} from "../model/sheet-types";
import { DownloadedSheet } from "./downloaded-sheet";
import { PlayQueueSheet } from "./play-queue-sheet";
import { SheetDocument, type MusicSheetStoreOptions } from "./sheet-document";
import { SheetTransfer, type ExportedSheet } from "./sheet-transfer";
import { StarredSheets } from "./starred-sheets";
import { UserSheets, sheetLimitMessage } from "./user-sheets";

export { defaultMusicSheetFile, type MusicSheetStoreOptions } from "./sheet-document";
export { CANNOT_DELETE_FAVORITE, CANNOT_DELETE_SYSTEM, CANNOT_UPDATE_SYSTEM, sheetLimitMessage } from "./user-sheets";
export { SHEETS_CHANGED_DURING_SYNC } from "./sheet-transfer";
export const SHEET_LIMIT_MESSAGE = sheetLimitMessage(MAX_SHEET_SIZE);

/**
 * The user's playlists, favourites, stored play queue, downloaded list and
 * starred online sheets, kept in `music-sheet.json`: one object over the
 * parts that share the document (see `SheetDocument`).
 */
export class MusicSheetStore {
  private readonly core: SheetDocument;
  private readonly sheets: UserSheets;
  private readonly starred: StarredSheets;
  private readonly queue: PlayQueueSheet;
  private readonly downloaded: DownloadedSheet;
  private readonly transfer: SheetTransfer;

  constructor(document: DocumentStore<MusicSheetFile>, options: MusicSheetStoreOptions = {}) {
    this.core = new SheetDocument(document, options);
    this.sheets = new UserSheets(this.core);
    this.starred = new StarredSheets(this.core);
    this.queue = new PlayQueueSheet(this.core);
    this.downloaded = new DownloadedSheet(this.core);
    this.transfer = new SheetTransfer(this.core);
  }

  // ---- events and upkeep ---------------------------------------------------

  onMusicSheetEvent(listener: (event: MusicSheetEvent) => void): () => void {
    return this.core.onMusicSheetEvent(listener);
  }

  onUserSheetsMutated(listener: (sheetId: string | undefined) => void): () => void {
    return this.core.onUserSheetsMutated(listener);
  }

  /** The count of changes to the exported sheets so far. */
  get revision(): number {
    return this.core.revision;
  }

  /** Drops stored songs that no sheet refers to any more. */
  purgeOrphans(): void {
    this.core.purgeOrphans();
  }

  /** Stops the pending purge timer (page teardown, tests). */
  dispose(): void {
    this.core.dispose();
  }

  // ---- sheets and their songs ----------------------------------------------

  getAllSheets(): Promise<SheetMeta[]> {
    return this.sheets.getAllSheets();
  }

  getSheetDetail(id: string): Promise<SheetDetail | null> {
    return this.sheets.getSheetDetail(id);
  }

  getSheetRows(id: string, limit: number): Promise<SheetDetail | null> {
    return this.sheets.getSheetRows(id, limit);
  }

  createSheet(fields: Parameters<UserSheets["createSheet"]>[0]): Promise<SheetMeta> {
    return this.sheets.createSheet(fields);
  }

  deleteSheet(id: string): Promise<void> {
    return this.sheets.deleteSheet(id);
  }

  updateSheet(fields: Parameters<UserSheets["updateSheet"]>[0]): Promise<void> {
    return this.sheets.updateSheet(fields);
  }

  clearSheet(id: string): Promise<void> {
    return this.sheets.clearSheet(id);
  }

  addMusic(sheetId: string, items: MusicItem[]): Promise<AddMusicResult> {
    return this.sheets.addMusic(sheetId, items);
  }

  removeMusic(sheetId: string, items: SongRef[]): Promise<void> {
    return this.sheets.removeMusic(sheetId, items);
  }

  removeFromAllSheets(items: SongRef[]): Promise<void> {
    return this.sheets.removeFromAllSheets(items);
  }

  updateMusicOrder(sheetId: string, items: SongRef[]): Promise<void> {
    return this.sheets.updateMusicOrder(sheetId, items);
  }

  getRawMusicItem(platform: string, id: string | number): Promise<MusicItem | null> {
    return this.sheets.getRawMusicItem(platform, id);
  }

  getRawMusicItems(items: SongRef[]): Promise<MusicItem[]> {
    return this.sheets.getRawMusicItems(items);
  }

  // ---- starred online sheets -----------------------------------------------

  getStarredSheets(): Promise<StarredSheet[]> {
    return this.starred.getStarredSheets();
  }

  starSheet(sheet: Parameters<StarredSheets["starSheet"]>[0]): Promise<void> {
    return this.starred.starSheet(sheet);
  }

  unstarSheet(platform: string, id: string | number): Promise<void> {
    return this.starred.unstarSheet(platform, id);
  }

  setStarredOrder(sheets: SongRef[]): Promise<void> {
    return this.starred.setStarredOrder(sheets);
  }

  // ---- stored play queue ---------------------------------------------------

  playQueueGetAll(): Promise<Array<MusicItem | SlimMusicItem>> {
    return this.queue.playQueueGetAll();
  }

  playQueueSet(items: MusicItem[], fromSheetId?: string): Promise<void> {
    return this.queue.playQueueSet(items, fromSheetId);
  }

  playQueueAdd(items: MusicItem[], index: number): Promise<void> {
    return this.queue.playQueueAdd(items, index);
  }

  playQueueRemove(items: SongRef[]): Promise<void> {
    return this.queue.playQueueRemove(items);
  }

  playQueueClear(): Promise<void> {
    return this.queue.playQueueClear();
  }

  // ---- downloaded list -----------------------------------------------------

  addMusicToDownloaded(item: MusicItem): Promise<void> {
    return this.downloaded.addMusicToDownloaded(item);
  }

  removeFromDownloaded(platform: string, id: string | number): Promise<void> {
    return this.downloaded.removeFromDownloaded(platform, id);
  }

  // ---- backup, sync and legacy radio favourites ----------------------------

  getSheetsExport(): Promise<ExportedSheet[]> {
    return this.transfer.getSheetsExport();
  }

  /**
   * With `expectedRevision`, refuses (throws SHEETS_CHANGED_DURING_SYNC,
   * changing nothing) when the sheets changed since that revision was read.
   */
  importSheets(
    sheets: ImportedSheet[],
    mode: "append" | "overwrite",
    onProgress?: (current: number, total: number, title: string) => void,
    expectedRevision?: number,
  ): Promise<ImportResult> {
    return this.transfer.importSheets(sheets, mode, onProgress, expectedRevision);
  }

  /**
   * With `expectedRevision`, refuses (throws SHEETS_CHANGED_DURING_SYNC,
   * changing nothing) when the sheets changed since that revision was read.
   */
  applySyncedSheets(sheets: ImportedSheet[], expectedRevision?: number): Promise<ImportResult> {
    return this.transfer.applySyncedSheets(sheets, expectedRevision);
  }

  takeLegacyRadioRelations(): Promise<{
    relations: Array<{ relation: SheetRelation; item: MusicItem | null }>;
    hasLegacySheet: boolean;
  }> {
    return this.transfer.takeLegacyRadioRelations();
  }

  dropLegacyRadio(): Promise<void> {
    return this.transfer.dropLegacyRadio();
  }
}
