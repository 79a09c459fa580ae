// The features' service objects, after the service layer's own: the theme
// packs, the library, the plugin manager and the account, in that order. A
// step whose feature this build does not have installs nothing, so its keys
// are absent from the window.
//
// An installer runs synchronously, leaves its object under its key before it
// returns, does not throw, and reports its own asynchronous failures.
import { installDownloadManagerBridge } from "@/features/downloads";
import { SHEETS_CHANGED_DURING_SYNC, installLibraryBridges, type LibraryStores } from "@/features/library";
import { installLocalMusicBridge } from "@/features/local-music";
import { PluginManager, installPluginManagerBridge } from "@/features/plugins";
import { installBackupBridge } from "@/features/backup";
import { installNeteaseAccountBridge } from "@/features/netease-account";
import { installThemePackBridge } from "@/features/themes";
import { getService, providePageService } from "@/shared/services";
import { copyDefaultAppConfig } from "@/shared/config/default-app-config";
import { builtinPlugins } from "./builtin-plugins";
import { downloadPluginSource } from "./download-plugins";
import { downloadLibrary } from "./download-library";
import { installLyricLookup } from "./lyric-lookup-wiring";

export type LaterStep =
  | "installThemePackBridge" // "@infra/themepack"
  | "installLibraryBridges" // "@infra/music-sheet", "@infra/media-meta", "@infra/download-manager", "@infra/local-music", "@infra/backup"
  | "installPluginManagerBridge" // "@infra/plugin-manager"
  | "installNeteaseAccountBridge"; // "@infra/netease-account"

// The library's objects in their order: music-sheet, media-meta,
// download-manager, local-music, (backup). The download manager works on the
// sheet and metadata stores and reaches the source scripts through the plugin
// manager installed after it, when a download runs; the local library
// recognises downloaded files through the media metadata store.
function installLibraryStep(stores: LibraryStores): void {
  const { musicSheetStore, mediaMetaStore } = stores;
  installLibraryBridges(stores);
  providePageService("radio-legacy-favorites", {
    takeLegacyRadioRelations: () => musicSheetStore.takeLegacyRadioRelations(),
    dropLegacyRadio: () => musicSheetStore.dropLegacyRadio(),
  });
  installDownloadManagerBridge({
    library: downloadLibrary(musicSheetStore, mediaMetaStore),
    plugins: () => downloadPluginSource(getService("@infra/plugin-manager")),
    readConfig: async () => (await getService("@infra/app-config")?.syncConfig()) ?? copyDefaultAppConfig(),
  });
  installLocalMusicBridge({
    downloadAt: (path) => mediaMetaStore.getMetaByDownloadPath(path),
    readSettings,
  });
  installBackupBridge(
    {
      getSheetsExport: () => musicSheetStore.getSheetsExport(),
      importSheets: (sheets, mode, onProgress, revision) =>
        musicSheetStore.importSheets(sheets, mode, onProgress, revision),
      applySyncedSheets: (sheets, revision) => musicSheetStore.applySyncedSheets(sheets, revision),
      onUserSheetsMutated: (listener) => musicSheetStore.onUserSheetsMutated(() => listener()),
      get revision() {
        return musicSheetStore.revision;
      },
      staleMessage: SHEETS_CHANGED_DURING_SYNC,
    },
    () => getService("@infra/app-config"),
  );
}

async function readSettings(): Promise<Record<string, unknown>> {
  return ((await getService("@infra/app-config")?.syncConfig()) ?? {}) as Record<string, unknown>;
}

function installPluginStep(stores: LibraryStores): void {
  installPluginManagerBridge(builtinPlugins, {
    readConfig: readSettings,
    patchConfig: (patch) => getService("@infra/app-config")?.setConfig(patch),
    log: (entry) => getService("@infra/logger")?.log(entry),
    getMeta: async (platform, id) => getService("@infra/media-meta")?.getMeta(platform, id),
    setMeta: async (platform, id, patch) => getService("@infra/media-meta")?.setMeta(platform, id, patch),
  });
  const manager = getService("@infra/plugin-manager");
  if (manager instanceof PluginManager) installLyricLookup(manager, stores, readSettings);
}

const ORDER: readonly LaterStep[] = [
  "installThemePackBridge",
  "installLibraryBridges",
  "installPluginManagerBridge",
  "installNeteaseAccountBridge",
];

/** The installers that exist, in their order, over the page's library stores. */
export function laterInstallers(stores: LibraryStores): Array<() => void> {
  const steps: Record<LaterStep, (() => void) | null> = {
    installThemePackBridge,
    installLibraryBridges: () => installLibraryStep(stores),
    installPluginManagerBridge: () => installPluginStep(stores),
    installNeteaseAccountBridge,
  };
  return ORDER.flatMap((step) => {
    const installer = steps[step];
    return installer ? [installer] : [];
  });
}
