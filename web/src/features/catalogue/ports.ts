// What the catalogue pages need of the sheet client: starring online sheets,
// as the in-page service "sheet-stars" the main window's wiring provides.
export interface SheetStarsPort {
  /** Hook: whether the online sheet is starred, re-rendering on change. */
  useIsSheetStarred(sheet: { platform: string; id: string }): boolean;
  starMusicSheet(sheet: { platform: string; id: string; title?: string; artwork?: string }): Promise<void>;
  unstarMusicSheet(sheet: { platform: string; id: string }): Promise<void>;
}

declare module "@/shared/services" {
  interface PageServiceMap {
    "sheet-stars": SheetStarsPort;
  }
}

export {};
