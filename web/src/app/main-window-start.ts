// What the main window starts besides its interface: the settings client,
// then the services that follow settings for the life of the window.
import { syncDesktopLyricWindow } from "@/features/lyrics/sync-desktop-lyric-window";
import { appConfig } from "@/shared/config/config-client";

export async function startMainWindowServices(): Promise<void> {
  if (!appConfig.initialized) await appConfig.setup();
  syncDesktopLyricWindow();
}
