import { DOWNLOADED_SHEET_ID, musicItemKey, type MusicItem } from "@/shared/music/records";
import { lowest, relationKey, type SheetDocument } from "./sheet-document";

/** The songs the download manager finished, newest first. */
export class DownloadedSheet {
  constructor(private readonly core: SheetDocument) {}

  async addMusicToDownloaded(item: MusicItem): Promise<void> {
    const doc = await this.core.load();
    const key = this.core.storeItem(doc, item);
    const relations = this.core.sheetRelations(doc, DOWNLOADED_SHEET_ID, true);
    if (!relations.some((r) => relationKey(r) === key)) {
      doc.relations.push({
        sheetId: DOWNLOADED_SHEET_ID,
        platform: item.platform,
        musicId: String(item.id),
        sortOrder: (relations.length ? lowest(relations) : 0) - 1,
        addedAt: this.core.now(),
      });
    }
    this.core.changed([DOWNLOADED_SHEET_ID]);
    this.core.emit("internal", DOWNLOADED_SHEET_ID);
  }

  async removeFromDownloaded(platform: string, id: string | number): Promise<void> {
    const doc = await this.core.load();
    const key = musicItemKey(platform, id);
    doc.relations = doc.relations.filter((r) => r.sheetId !== DOWNLOADED_SHEET_ID || relationKey(r) !== key);
    this.core.changed([DOWNLOADED_SHEET_ID]);
    this.core.schedulePurge();
    this.core.emit("internal", DOWNLOADED_SHEET_ID);
  }
}
