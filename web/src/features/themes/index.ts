// What the theme feature offers the windows' composition: "@infra/themepack",
// the main window's theme client, the theme page, its dialog and menus.
export { installThemePackBridge } from "./service/themepack-bridge";
export type { ThemePackService } from "./service/themepack-service";
export type { ThemePack } from "./model/theme-pack";
export { ThemePackClient, useCurrentTheme, useThemeList } from "./client/theme-pack-client";
export { ThemePage, ThemeDetailModal, localThemeMenu, remoteThemeMenu } from "./page/entry";
/** The theme page with its dialog and menus, loaded with its own script when first opened. */
export const loadThemePage = () => import("./page/entry");
