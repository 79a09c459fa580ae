// The main window's start-up sequence and the tasks that run once after it.
// A step whose service this build does not have yet is logged and skipped;
// nothing stands in for it.
import { appConfig } from "@/shared/config/config-client";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { LocalJsonStorage } from "@/shared/stores/local-json-storage";
import { AppSyncClient } from "@/shared/sync/app-sync";
import { SystemUtilClient } from "@/shared/system/clients";
import { pageService } from "@/shared/services";
import { getDefaultStore } from "jotai";
import { musicSheetClient } from "@/features/library/client/main-window";
import { requestForwarderClient } from "@/features/player/services/main-audio";
import { musicDetailOpenAtom } from "./state";
import { provideMainWindowServices } from "./page-services";
import { registerMainWindowOverlays } from "./overlay-registry";
import { navigateTo } from "./navigation";
import { shortcutService } from "@/features/shortcuts/shortcut-service";

export const LEGACY_CURRENT_MUSIC_KEY = "currentMusic";
export const CURRENT_MUSIC_KEY = "player.currentMusic";

/** Moves the legacy current track to its present key once, then drops the old key. */
export function migrateLegacyCurrentMusic(storage: Pick<Storage, "getItem" | "removeItem"> = localStorage): void {
  const legacy = storage.getItem(LEGACY_CURRENT_MUSIC_KEY);
  if (legacy !== null) {
    try {
      const parsed: unknown = JSON.parse(legacy);
      if (LocalJsonStorage.get(CURRENT_MUSIC_KEY) === null) LocalJsonStorage.set(CURRENT_MUSIC_KEY, parsed);
    } catch {
      // An unreadable legacy entry is dropped.
    }
  }
  storage.removeItem(LEGACY_CURRENT_MUSIC_KEY);
}

function skipped(step: string): void {
  console.info(`[MainWindow] ${step}: not part of this build, skipped`);
}

function registerWindowCommands(): void {
  const sync = new AppSyncClient();
  sync.onCommand("toggle-desktop-lyric", () => {
    appConfig.setConfig({ "lyric.enableDesktopLyric": !appConfig.getConfigByKey<boolean>("lyric.enableDesktopLyric") });
  });
  sync.onCommand("toggle-minimode", () => new SystemUtilClient().toggleMinimode());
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
  shortcutService.setup({ appConfig, appSync: new AppSyncClient() });
  skipped("desktop lyric synchronisation");
  registerMainWindowOverlays();
  provideMainWindowServices();
  if (!pageService("player")) skipped("player service");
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
    Promise.resolve().then(() => skipped("WebDAV auto-sync")),
  ]);
}
