// What the lyrics feature offers the windows' composition.
export { LyricWindowApp } from "./desktop/lyric-window-app";
export { FullscreenPlayer, type FullscreenPlayerPort } from "./fullscreen/fullscreen-player";
export { SearchLyricModal } from "./fullscreen/search-lyric-modal";
export { LyricSettingsSection } from "./settings/lyric-settings-section";
export { LrcParser } from "./lrc-parser";
export { LyricManager } from "./lyric-manager";
export { syncDesktopLyricWindow } from "./sync-desktop-lyric-window";
/** The lyric search dialog, loaded with its own script when first shown. */
export const loadSearchLyricModal = async () => (await import("./fullscreen/search-lyric-modal")).SearchLyricModal;
