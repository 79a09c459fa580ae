// Steps 6 to 9 of the bootstrap: the service objects of the features. Each
// feature's installer is named at its step below; a step without one installs
// nothing, so its keys are absent from the window.
//
// An installer runs synchronously, leaves its object under its key before it
// returns, does not throw, and reports its own asynchronous failures.
import { installDownloadManagerBridge } from "@/features/downloads/services/download-bridge";
import { installLibraryBridges } from "@/features/library/services/library-bridges";
import { mediaMetaStore, musicSheetStore } from "@/features/library/services/library-stores";
import { copyDefaultAppConfig } from "@/shared/config/default-app-config";
import { getService } from "@/shared/services";
import { downloadLibrary } from "./download-library";

// Step 7 in its order: the sheet and metadata objects, then the download
// manager over those stores. The manager reaches the source scripts through
// the plugin manager; until this build has one, every download answers
// "插件系统不可用" (the manager's own text for a missing plugin system).
function installLibraryAndDownloadBridges(): void {
  installLibraryBridges();
  installDownloadManagerBridge({
    library: downloadLibrary(musicSheetStore, mediaMetaStore),
    plugins: () => null,
    readConfig: async () => (await getService("@infra/app-config")?.syncConfig()) ?? copyDefaultAppConfig(),
  });
}

export type LaterStep =
  | "installThemePackBridge" // 6: "@infra/themepack"
  | "installLibraryBridges" // 7: "@infra/music-sheet", "@infra/media-meta", "@infra/download-manager", "@infra/local-music", "@infra/backup"
  | "installPluginManagerBridge" // 8: "@infra/plugin-manager"
  | "installNeteaseAccountBridge"; // 9: "@infra/netease-account"

const steps: Record<LaterStep, (() => void) | null> = {
  installThemePackBridge: null,
  installLibraryBridges: installLibraryAndDownloadBridges,
  installPluginManagerBridge: null,
  installNeteaseAccountBridge: null,
};

const ORDER: readonly LaterStep[] = [
  "installThemePackBridge",
  "installLibraryBridges",
  "installPluginManagerBridge",
  "installNeteaseAccountBridge",
];

/** The installers that exist, in step order. */
export function laterInstallers(): Array<() => void> {
  return ORDER.flatMap((step) => {
    const installer = steps[step];
    return installer ? [installer] : [];
  });
}
