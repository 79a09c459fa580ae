// The main window's start-up sequence and the tasks that run once after it.
// A step whose service this build does not have yet is logged and skipped;
// nothing stands in for it.
import { appConfig } from "@/shared/config/config-client";
import { getService } from "@/shared/services";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { appSyncClient } from "@/shared/sync/app-sync";
import { systemUtilClient } from "@/shared/system/clients";
import { getDefaultStore } from "jotai";
import { musicSheetClient } from "@/features/library/client/main-window";
import { requestForwarderClient } from "@/features/player/services/main-audio";
import { syncDesktopLyricWindow } from "@/features/lyrics/sync-desktop-lyric-window";
import { musicDetailOpenAtom } from "./state";
import { provideMainWindowServices } from "./page-services";
import { provideMainServices } from "./main-services";
import { registerMainWindowOverlays } from "./overlay-registry";
import { navigateTo } from "./navigation";
import { migrateLegacyCurrentMusic } from "./legacy-current-music";
import { shortcutService } from "@/features/shortcuts/shortcut-service";

function skipped(step: string): void {
  console.info(`[MainWindow] ${step}: not part of this build, skipped`);
}

function registerWindowCommands(): void {
  const sync = appSyncClient();
  sync.onCommand("toggle-desktop-lyric", () => {
    appConfig.setConfig({ "lyric.enableDesktopLyric": !appConfig.getConfigByKey<boolean>("lyric.enableDesktopLyric") });
  });
  sync.onCommand("toggle-minimode", () => systemUtilClient().toggleMinimode());
  sync.onCommand("open-music-detail", () => getDefaultStore().set(musicDetailOpenAtom, true));
  sync.onCommand("navigate", (data) => {
    if (typeof data === "string") navigateTo(`/${data.replace(/^\/+/, "")}`);
  });
}

export async function bootstrapMainWindow(): Promise<void> {
  await appConfig.setup();
  migrateLegacyCurrentMusic();
  await Promise.all([
    i18nClient.setup(),
    requestForwarderClient.setup(),
    musicSheetClient.setup(),
    Promise.resolve().then(() => {
      for (const step of ["theme client", "plugin manager client", "media metadata client", "download client", "local music client"]) skipped(step);
    }),
  ]);
  shortcutService.setup({ appConfig, appSync: appSyncClient() });
  syncDesktopLyricWindow();
  registerMainWindowOverlays();
  await provideMainServices().catch((error) => console.error("[MainWindow] player start failed:", error));
  provideMainWindowServices();
  registerWindowCommands();
  skipped("radio favourites");
  void runPostBootTasks();
}

/** The start-up's follow-ups; each fails on its own and only logs. */
export async function runPostBootTasks(): Promise<void> {
  await Promise.allSettled([
    Promise.resolve().then(() => skipped("plugin update notices and auto-update")),
    Promise.resolve().then(() => skipped("update check after start")),
    Promise.resolve().then(() => skipped("legacy data check")),
    Promise.resolve()
      .then(() => getService("@infra/backup")?.initAutoSync())
      .catch((error) => console.error("[PostBootstrap] Init WebDAV auto-sync failed:", error)),
  ]);
}
