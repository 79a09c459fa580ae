// What the library pages feature offers the main window's wiring.
export { LocalSheetPage } from "./LocalSheetPage";
export { LocalMusicPage } from "./LocalMusicPage";
export { ScanFolderModal } from "./ScanFolderModal";
export { AddMusicToSheetModal, CreateSheetModal, RenameSheetModal } from "./sheet-modals";
export { RecentlyPlayedPage } from "./RecentlyPlayedPage";
export { RecentlyPlayedList } from "./recently-played";
export type { SheetPagesPort, SheetSummary } from "./ports";
/** The pages and dialogs no first screen needs, each loaded with its own script when first shown. */
export const loadLocalMusicPage = async () => (await import("./LocalMusicPage")).LocalMusicPage;
export const loadRecentlyPlayedPage = async () => (await import("./RecentlyPlayedPage")).RecentlyPlayedPage;
export const loadScanFolderModal = async () => (await import("./ScanFolderModal")).ScanFolderModal;
export const loadSheetModals = () => import("./sheet-modals");
