// What the library pages feature offers the main window's wiring.
export { LocalSheetPage } from "./LocalSheetPage";
export { LocalMusicPage } from "./LocalMusicPage";
export { ScanFolderModal } from "./ScanFolderModal";
export { AddMusicToSheetModal, CreateSheetModal, RenameSheetModal } from "./sheet-modals";
export { RecentlyPlayedPage } from "./RecentlyPlayedPage";
export { RecentlyPlayedList } from "./recently-played";
export type { SheetPagesPort, SheetSummary } from "./ports";
