// The main window's start-up sequence and the tasks that run once after it.
import { appConfig } from "@/shared/config/config-client";
import { pageService } from "@/shared/services";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { appSyncClient } from "@/shared/sync/app-sync";
import { systemUtilClient } from "@/shared/system/clients";
import { getDefaultStore } from "jotai";
import { syncDesktopLyricWindow } from "@/features/lyrics";
import { musicDetailOpenAtom } from "./state";
import { provideMainWindowServices } from "./page-services";
import { composeMainWindow, createPlayer, type MainWindow, type StartingPlayer } from "./main-services";
import { registerMainWindowOverlays } from "./overlay-registry";
import { navigateTo } from "./navigation";
import { migrateLegacyCurrentMusic } from "./legacy-current-music";
import { runPluginPostBootTasks, type PluginManagerClient } from "@/features/plugins";
import { checkLegacyDataAfterStart } from "@/features/library-import";
import { checkUpdateAfterStart } from "@/features/app-update";

function registerWindowCommands(): void {
  const sync = appSyncClient();
  sync.onCommand("toggle-desktop-lyric", () => {
    appConfig().setSetting("lyric.enableDesktopLyric", !appConfig().getSetting("lyric.enableDesktopLyric"));
  });
  sync.onCommand("toggle-minimode", () => systemUtilClient().toggleMinimode());
  sync.onCommand("open-music-detail", () => getDefaultStore().set(musicDetailOpenAtom, true));
  sync.onCommand("navigate", (data) => {
    if (typeof data === "string") navigateTo(`/${data.replace(/^\/+/, "")}`);
  });
}

/**
 * The start-up steps the first render waits for: the settings, the texts and
 * the window's services composed (nothing loaded yet). Answers the rest of
 * the start-up, which the page runs once the shell is shown: the clients
 * that load data (the forwarder, the plugins, the sheet store, the
 * downloads), then the player's restore, then the post-start tasks.
 */
export async function bootstrapMainWindow(): Promise<() => Promise<void>> {
  await appConfig().setup();
  migrateLegacyCurrentMusic();
  const main = composeMainWindow();
  await Promise.all([i18nClient().setup(), main.themes?.setup()]);
  main.shortcuts.setup({ appConfig: appConfig(), appSync: appSyncClient() });
  syncDesktopLyricWindow();
  registerMainWindowOverlays();
  const starting = createPlayer(main);
  provideMainWindowServices(main.sheets, main.recentlyPlayed, starting.player, main.radio.favorites);
  registerWindowCommands();
  return () => fillInMainWindow(main, starting);
}

async function fillInMainWindow(main: MainWindow, starting: StartingPlayer): Promise<void> {
  await Promise.all([
    main.audio.forwarder.setup(),
    // A plugin manager that fails to start leaves the window usable without sources.
    main.plugins.setup().catch((error: unknown) => console.warn("[main] plugin client setup failed:", error)),
    main.sheets.client.setup(),
    main.downloads?.setup().catch((error: unknown) => console.error("[downloadManager] setup failed:", error)),
  ]);
  await starting.restore().catch((error: unknown) => console.error("[MainWindow] player start failed:", error));
  // The world directory's favourites, for the heart and the player's state; a failure is only logged.
  void main.radio.favorites.load("radio-browser");
  void runPostBootTasks(main.plugins);
}

/** The start-up's follow-ups; each fails on its own and only logs. */
export async function runPostBootTasks(plugins: PluginManagerClient): Promise<void> {
  await Promise.allSettled([
    ...runPluginPostBootTasks(plugins, appConfig().getSetting("plugin.autoUpdatePlugin") === true),
    checkUpdateAfterStart(),
    checkLegacyDataAfterStart(),
    Promise.resolve()
      .then(() => pageService("backup")?.initAutoSync())
      .catch((error) => console.error("[PostBootstrap] Init WebDAV auto-sync failed:", error)),
  ]);
}
