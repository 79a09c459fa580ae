// The theme page with its dialog and its two menus: what the page's own
// script offers when it is loaded.
export { ThemePage } from "./theme-page";
export { ThemeDetailModal } from "./theme-detail-modal";
export { localThemeMenu, remoteThemeMenu } from "./theme-menus";
