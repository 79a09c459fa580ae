// What the song library feature offers the window's composition: the stores
// and their service objects, and the main window's sheet client.
export { createLibraryStores, type LibraryStores } from "./service/library-stores";
export { installLibraryBridges } from "./service/library-bridges";
export { createMainWindowSheets, type MainWindowSheets } from "./client/main-window";
export { createPlayQueueBridge } from "./client/music-sheet-client";
export { MusicSheetStore, defaultMusicSheetFile } from "./store/music-sheet-store";
export { MediaMetaStore, defaultMediaMetaFile } from "./store/media-meta-store";
export type { MusicSheetFile } from "./model/sheet-types";
export { SHEETS_CHANGED_DURING_SYNC } from "./store/music-sheet-store";
