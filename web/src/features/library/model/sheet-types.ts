import type { SlimMusicItem, StoredMusicItem } from "@/shared/music/records";

export type { StoredMusicItem };

/** Records of `music-sheet.json`. Field order is the file's. */
export interface MusicSheet {
  id: string;
  title: string;
  artwork: string | null;
  description: string | null;
  type: "user" | "system";
  folderPath: string | null;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface SheetRelation {
  sheetId: string;
  platform: string;
  musicId: string;
  sortOrder: number;
  addedAt: number;
}

export interface StarredSheet {
  platform: string;
  id: string;
  title: string | null;
  artwork: string | null;
  raw: string;
  sortOrder: number;
  starredAt: number;
}

export interface MusicSheetFile {
  sheets: MusicSheet[];
  relations: SheetRelation[];
  items: Record<string, StoredMusicItem>;
  starred: StarredSheet[];
}

export interface SheetMeta extends MusicSheet {
  worksNum: number;
  latestArtwork: string | null;
}

export interface SheetDetail extends SheetMeta {
  musicList: SlimMusicItem[];
}

export interface MusicSheetEvent {
  origin: "user" | "internal";
  sheetId?: string;
}

export interface AddMusicResult {
  added: number;
  truncated: number;
}

export interface ImportResult {
  sheetsCount: number;
  songsCount: number;
}

/** A sheet as backups and sync hand it over. */
export interface ImportedSheet {
  id: string;
  title: string;
  musicList?: unknown[] | null;
}

/** Song reference by platform and id, the form removals take. */
export interface SongRef {
  platform: string;
  id: string | number;
}

/**
 * The host's reading of the stored document, answered before the page has
 * the whole of it: every sheet record (with its count and artwork) and the
 * starred sheets as stored, and how many parts the document comes in.
 */
export interface SheetFileOverview {
  reading: number;
  parts: number;
  sheets: SheetMeta[];
  starred: StarredSheet[];
}

/** A sheet's first songs by the host's reading, with the sheet's record. */
export interface SheetFileRows {
  sheet: SheetMeta;
  songs: Array<Omit<StoredMusicItem, "raw">>;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    SheetFileOverview: SheetFileOverview;
    SheetFileRows: SheetFileRows;
  }
}
