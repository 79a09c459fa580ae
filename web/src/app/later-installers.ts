// Steps 6 to 9 of the bootstrap: the service objects of the features. Each
// feature's installer is named at its step below; a step without one installs
// nothing, so its keys are absent from the window.
//
// An installer runs synchronously, leaves its object under its key before it
// returns, does not throw, and reports its own asynchronous failures.
import { installLibraryBridges } from "@/features/library/services/library-bridges";
import { installPluginManagerBridge } from "@/features/plugins/services/plugin-manager-bridge";
import { builtinPlugins } from "./builtin-plugins";

export type LaterStep =
  | "installThemePackBridge" // 6: "@infra/themepack"
  | "installLibraryBridges" // 7: "@infra/music-sheet", "@infra/media-meta", "@infra/download-manager", "@infra/local-music", "@infra/backup"
  | "installPluginManagerBridge" // 8: "@infra/plugin-manager"
  | "installNeteaseAccountBridge"; // 9: "@infra/netease-account"

const steps: Record<LaterStep, (() => void) | null> = {
  installThemePackBridge: null,
  installLibraryBridges,
  installPluginManagerBridge: () => installPluginManagerBridge(builtinPlugins),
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
