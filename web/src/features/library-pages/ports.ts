// What the library pages need of the sheet client, as an in-page service the
// main window's wiring provides ("sheet-pages"). Without it the sheet pages
// show their error state instead of pretending to work.
import type { MusicItem } from "@/shared/music/records";
import { pageService } from "@/shared/services";

/** One user or system sheet as the pages show it. */
export interface SheetSummary {
  id: string;
  title: string;
  type: "user" | "system";
  artwork: string | null;
  latestArtwork: string | null;
  description: string | null;
  worksNum: number;
}

export interface SheetPagesPort {
  /** Hook: the sheet list, favourites first, re-rendering on change. */
  useSheetList(): SheetSummary[];
  /** Hook: the songs of the open sheet. */
  useCurrentMusicList(): MusicItem[];
  /**
   * Opens a sheet; null when another one was opened meanwhile. Its first rows
   * may show before the whole list: `onFirstRows` runs then.
   */
  openSheet(id: string, onFirstRows?: () => void): Promise<unknown>;
  addSheet(title: string): Promise<{ id: string }>;
  updateSheet(id: string, fields: { title: string }): Promise<void>;
  addMusicToSheet(items: MusicItem[], sheetId: string): void;
  updateMusicOrder(sheetId: string, items: MusicItem[]): void;
}

declare module "@/shared/services" {
  interface PageServiceMap {
    "sheet-pages": SheetPagesPort;
  }
}

export function sheetPages(): SheetPagesPort {
  const port = pageService("sheet-pages");
  if (!port) throw new Error("歌单服务不可用");
  return port;
}
