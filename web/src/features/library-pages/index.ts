// What the library pages feature offers the main window's wiring.
export { LocalSheetPage } from "./local-sheet-page";
export { LocalMusicPage } from "./local-music-page";
export { ScanFolderModal } from "./scan-folder-modal";
export { AddMusicToSheetModal, CreateSheetModal, RenameSheetModal } from "./sheet-modals";
export { RecentlyPlayedPage } from "./recently-played-page";
export { RecentlyPlayedList } from "./recently-played";
export type { SheetPagesPort, SheetSummary } from "./ports";
/** The pages and dialogs no first screen needs, each loaded with its own script when first shown. */
export const loadLocalMusicPage = async () => (await import("./local-music-page")).LocalMusicPage;
export const loadRecentlyPlayedPage = async () => (await import("./recently-played-page")).RecentlyPlayedPage;
export const loadScanFolderModal = async () => (await import("./scan-folder-modal")).ScanFolderModal;
export const loadSheetModals = () => import("./sheet-modals");
