// What the downloads feature offers the window's composition.
export { DownloadManagerClient } from "./client/download-client";
export { createDownloadHooks } from "./hooks/download-hooks";
export { DownloadPage, type DownloadedSongs } from "./pages/DownloadPage";
export { DownloadSettingsSection } from "./settings/DownloadSettingsSection";
export { installDownloadManagerBridge } from "./services/download-bridge";
export {
  ALREADY_DOWNLOADED,
  DownloadManager,
  ENCRYPTED,
  NOT_AUDIO,
  defaultDownloadTasksFile,
} from "./services/download-manager";
export type {
  DownloadLibrary,
  DownloadPluginSource,
  DownloadTaskEvent,
  DownloadTasksFile,
  MediaSourceResult,
} from "./model/download-types";
/** The downloads page, loaded with its own script when first opened. */
export const loadDownloadPage = async () => (await import("./pages/DownloadPage")).DownloadPage;
