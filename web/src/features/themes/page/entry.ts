// The theme page with its dialog and its two menus: what the page's own
// script offers when it is loaded.
export { ThemePage } from "./ThemePage";
export { ThemeDetailModal } from "./ThemeDetailModal";
export { localThemeMenu, remoteThemeMenu } from "./theme-menus";
