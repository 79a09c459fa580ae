// What the downloads feature offers the window's composition.
export { DownloadManagerClient } from "./client/download-client";
export { createDownloadHooks } from "./hook/download-hooks";
export { DownloadPage, type DownloadedSongs } from "./page/download-page";
export { DownloadSettingsSection } from "./settings/download-settings-section";
export { installDownloadManagerBridge } from "./service/download-bridge";
export {
  ALREADY_DOWNLOADED,
  DownloadManager,
  ENCRYPTED,
  NOT_AUDIO,
  defaultDownloadTasksFile,
} from "./service/download-manager";
export type {
  DownloadLibrary,
  DownloadPluginSource,
  DownloadTaskEvent,
  DownloadTasksFile,
  MediaSourceResult,
} from "./model/download-types";
/** The downloads page, loaded with its own script when first opened. */
export const loadDownloadPage = async () => (await import("./page/download-page")).DownloadPage;
