// The local sheets as the backup reads them: their songs parsed, their song
// keys only, or their backup document laid from the stored texts; each long
// pass gives the page turns in between.
import type { MusicItem } from "@/shared/music/records";
import { sheetsHash, type BackupDocument, type BackupSheet, type SheetKeys } from "../model/backup-document";
import { SONGS_LAID_PER_TURN, SONGS_PARSED_PER_TURN } from "./backup-limits";
import type { BackupClock, BackupSheetStore } from "./backup-types";

export class LocalSheets {
  constructor(
    private readonly store: BackupSheetStore,
    private readonly clock: BackupClock,
  ) {}

  /**
   * The local sheets with their songs parsed, a slice of songs at a time
   * (sheets counted too) with turns for the page in between.
   */
  async sheets(): Promise<BackupSheet[]> {
    const sheets: BackupSheet[] = [];
    let work = 0;
    for (const sheet of await this.store.getSheetsExport()) {
      const musicList: MusicItem[] = [];
      sheets.push({ id: sheet.id, title: sheet.title, musicList });
      for (const text of sheet.texts) {
        if (++work >= SONGS_PARSED_PER_TURN) ((work = 0), await this.clock.yieldToPage());
        musicList.push(JSON.parse(text) as MusicItem);
      }
      if (++work >= SONGS_PARSED_PER_TURN) ((work = 0), await this.clock.yieldToPage());
    }
    return sheets;
  }

  /**
   * The local sheets as song keys: what the hashes and the loss checks read,
   * without parsing every stored song (a sheet may hold 100,000).
   */
  async keys(): Promise<SheetKeys[]> {
    return (await this.store.getSheetsExport()).map((s) => ({ id: s.id, title: s.title, musicList: s.keys }));
  }

  /**
   * The local sheets' backup document, made of the stored song texts as they
   * are: the text `documentText` would write, without parsing every song;
   * with the keys of the songs it holds. Every piece of the text is laid in
   * one list (a slice of songs at a time, sheets counted too) and joined
   * once: a 24 MB document is copied once, not once per level of nesting.
   */
  async document(): Promise<{ text: string; sheets: SheetKeys[] }> {
    const pieces = [`{"version":1,"createdAt":${JSON.stringify(this.clock.now())},"musicSheets":[`];
    const sheets: SheetKeys[] = [];
    let work = 0;
    for (const sheet of await this.store.getSheetsExport()) {
      const { keys, texts } = sheet;
      sheets.push({ id: sheet.id, title: sheet.title, musicList: keys });
      if (sheets.length > 1) pieces.push(",");
      pieces.push(`{"id":${JSON.stringify(sheet.id)},"title":${JSON.stringify(sheet.title)},"musicList":[`);
      for (let i = 0; i < texts.length; i += 1) {
        if (++work >= SONGS_LAID_PER_TURN) ((work = 0), await this.clock.yieldToPage());
        if (i > 0) pieces.push(",");
        pieces.push(texts[i]);
      }
      pieces.push("]}");
      if (++work >= SONGS_LAID_PER_TURN) ((work = 0), await this.clock.yieldToPage());
    }
    pieces.push("]}");
    return { text: pieces.join(""), sheets };
  }

  /** The local sheets' hash in a turn of its own (a long sheet takes a while). */
  async hashInTurn(sheets: ReadonlyArray<SheetKeys>): Promise<string> {
    await this.clock.yieldToPage();
    const hash = sheetsHash(sheets);
    await this.clock.yieldToPage();
    return hash;
  }

  documentText(sheets: BackupSheet[]): string {
    const doc: BackupDocument = { version: 1, createdAt: this.clock.now(), musicSheets: sheets };
    return JSON.stringify(doc);
  }

  /** The local sheets' keys with the store's revision they were read at. */
  async side(): Promise<{ revision: number; keys: SheetKeys[] }> {
    const revision = this.store.revision;
    return { revision, keys: await this.keys() };
  }
}
