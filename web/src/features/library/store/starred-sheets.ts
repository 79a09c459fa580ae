import { musicItemKey } from "@/shared/music/records";
import type { SongRef, StarredSheet } from "../model/sheet-types";
import { refPositions, type SheetDocument } from "./sheet-document";

/** The online sheets the user starred, in the user's order. */
export class StarredSheets {
  constructor(private readonly core: SheetDocument) {}

  async getStarredSheets(): Promise<StarredSheet[]> {
    const early = await this.core.earlyReading();
    const starred = early ? early.starred : (await this.core.load()).starred;
    return [...starred].sort((a, b) => a.sortOrder - b.sortOrder || b.starredAt - a.starredAt);
  }

  async starSheet(sheet: {
    platform: string;
    id: string | number;
    title?: string | null;
    artwork?: string | null;
  }): Promise<void> {
    const doc = await this.core.load();
    const record: StarredSheet = {
      platform: sheet.platform,
      id: String(sheet.id),
      title: sheet.title ?? null,
      artwork: sheet.artwork ?? null,
      raw: JSON.stringify(sheet),
      sortOrder: 0,
      starredAt: this.core.now(),
    };
    const at = doc.starred.findIndex((s) => s.platform === record.platform && s.id === record.id);
    if (at >= 0) doc.starred[at] = record;
    else doc.starred.push(record);
    this.core.changed([]);
  }

  async unstarSheet(platform: string, id: string | number): Promise<void> {
    const doc = await this.core.load();
    doc.starred = doc.starred.filter((s) => !(s.platform === platform && s.id === String(id)));
    this.core.changed([]);
  }

  async setStarredOrder(sheets: SongRef[]): Promise<void> {
    const doc = await this.core.load();
    const position = refPositions(sheets);
    for (const s of doc.starred) {
      const at = position.get(musicItemKey(s.platform, s.id));
      if (at !== undefined) s.sortOrder = at;
    }
    this.core.changed([]);
  }
}
