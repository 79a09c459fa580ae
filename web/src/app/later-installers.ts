// Steps 6 to 9 of the bootstrap: the service objects of the features. Each
// feature's installer is named at its step below; a step without one installs
// nothing, so its keys are absent from the window.
//
// An installer runs synchronously, leaves its object under its key before it
// returns, does not throw, and reports its own asynchronous failures.
import { installDownloadManagerBridge } from "@/features/downloads/services/download-bridge";
import { installLibraryBridges } from "@/features/library/services/library-bridges";
import { mediaMetaStore, musicSheetStore } from "@/features/library/services/library-stores";
import { installLocalMusicBridge } from "@/features/local-music/services/local-music-bridge";
import { installBackupBridge } from "@/features/backup/services/backup-bridge";
import { SHEETS_CHANGED_DURING_SYNC } from "@/features/library/stores/music-sheet-store";
import { getService } from "@/shared/services";
import { copyDefaultAppConfig } from "@/shared/config/default-app-config";
import { PluginManager } from "@/features/plugins/manager/plugin-manager";
import { installPluginManagerBridge } from "@/features/plugins/services/plugin-manager-bridge";
import { builtinPlugins } from "./builtin-plugins";
import { downloadPluginSource } from "./download-plugins";
import { downloadLibrary } from "./download-library";
import { installLyricLookup } from "./lyric-lookup-wiring";

export type LaterStep =
  | "installThemePackBridge" // 6: "@infra/themepack"
  | "installLibraryBridges" // 7: "@infra/music-sheet", "@infra/media-meta", "@infra/download-manager", "@infra/local-music", "@infra/backup"
  | "installPluginManagerBridge" // 8: "@infra/plugin-manager"
  | "installNeteaseAccountBridge"; // 9: "@infra/netease-account"

// Step 7 in its order: music-sheet, media-meta, download-manager,
// local-music, (backup). The download manager works on the sheet and
// metadata stores and reaches the source scripts through the plugin manager
// of step 8 when a download runs; the local library recognises downloaded
// files through the media metadata store.
function installLibraryStep(): void {
  installLibraryBridges();
  installDownloadManagerBridge({
    library: downloadLibrary(musicSheetStore, mediaMetaStore),
    plugins: () => downloadPluginSource(getService("@infra/plugin-manager")),
    readConfig: async () => (await getService("@infra/app-config")?.syncConfig()) ?? copyDefaultAppConfig(),
  });
  installLocalMusicBridge({
    downloadAt: (path) => mediaMetaStore.getMetaByDownloadPath(path),
    readSettings: async () => ((await getService("@infra/app-config")?.syncConfig()) ?? {}) as Record<string, unknown>,
  });
  installBackupBridge({
    getExportableSheets: () => musicSheetStore.getExportableSheets(),
    getSheetMusicRaw: (id) => musicSheetStore.getSheetMusicRaw(id),
    importSheets: (sheets, mode, onProgress) => musicSheetStore.importSheets(sheets, mode, onProgress),
    applySyncedSheets: (sheets, revision) => musicSheetStore.applySyncedSheets(sheets, revision),
    onUserSheetsMutated: (listener) => musicSheetStore.onUserSheetsMutated(() => listener()),
    get revision() {
      return musicSheetStore.revision;
    },
    staleMessage: SHEETS_CHANGED_DURING_SYNC,
  });
}

const steps: Record<LaterStep, (() => void) | null> = {
  installThemePackBridge: null,
  installLibraryBridges: installLibraryStep,
  installPluginManagerBridge: () => {
    installPluginManagerBridge(builtinPlugins);
    const manager = getService("@infra/plugin-manager");
    if (manager instanceof PluginManager) installLyricLookup(manager);
  },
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
