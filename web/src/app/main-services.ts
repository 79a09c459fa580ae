// The main window's in-page services, made and started once by the entry
// module: the player (with its state publication to the other windows and
// the desktop). The other windows follow the player through the bus only.
import { appConfig } from "@/shared/config/config-client";
import { globalContext, globalContextReady, invokeCommand, subscribeEvent } from "@/shared/infra/bridge";
import { LocalJsonStorage } from "@/shared/stores/local-json-storage";
import { AppSyncClient } from "@/shared/sync/app-sync";
import { isWindows } from "@/shared/path/paths";
import { providePageService } from "@/shared/services";
import { DESKTOP_MEDIA_COMMAND_EVENT, PlayerService, mainAudioController, publishAppState, type DesktopMediaChannel } from "@/features/player";
import { musicSheetClient, playQueueBridge } from "@/features/library/client/main-window";
import { playerSeams } from "./player-seams";

/** The desktop's media controls, ours to feed on Linux and macOS (MPRIS on Linux). */
function desktopMediaChannel(): DesktopMediaChannel | undefined {
  const platform = globalContext().platform;
  if (isWindows() || (platform !== "linux" && platform !== "darwin")) return undefined;
  return {
    update: (state) => invokeCommand("desktop_media_update", { state }),
    onCommand: (handler) => subscribeEvent(DESKTOP_MEDIA_COMMAND_EVENT, handler),
  };
}

let started: Promise<PlayerService> | null = null;

export function startMainServices(): Promise<PlayerService> {
  started ??= (async () => {
    const seams = playerSeams();
    const player = new PlayerService({
      engine: mainAudioController(),
      queueStore: playQueueBridge,
      storage: LocalJsonStorage,
      settings: { get: (key) => appConfig.getConfigByKey(key), onChange: (listener) => appConfig.onConfigUpdated((patch) => listener(patch)) },
      seams,
      appVersion: () => globalContext().appVersion,
      page: window,
    });
    providePageService("player", player);
    await globalContextReady();
    if (!appConfig.initialized) await appConfig.setup();
    await musicSheetClient.setup().catch((error) => console.warn("[player] sheet client setup failed:", error));
    await player.setup();
    publishAppState({
      player,
      transport: new AppSyncClient(),
      favorites: seams.favorites,
      desktopMedia: desktopMediaChannel(),
      currentItem: () => player.currentItem(),
    });
    return player;
  })();
  return started;
}
