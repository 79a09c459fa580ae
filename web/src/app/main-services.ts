// The main window's in-page services, provided before its interface mounts:
// the plugin client, the download client and the player (with its state publication to the other
// windows and the desktop). The other windows follow the player through the
// bus only.
import { appConfig } from "@/shared/config/config-client";
import { globalContext, globalContextReady, invokeCommand, subscribeEvent } from "@/shared/infra/bridge";
import { LocalJsonStorage } from "@/shared/stores/local-json-storage";
import { appSyncClient } from "@/shared/sync/app-sync";
import { isWindows } from "@/shared/path/paths";
import { getService, pageService, providePageService } from "@/shared/services";
import { createShellPluginClient } from "@/features/plugins/services/plugin-client-service";
import {
  DESKTOP_MEDIA_COMMAND_EVENT,
  PlayerService,
  currentMusicAtom,
  mainAudioController,
  playbackSourceAtom,
  playerStateAtom,
  playerStore,
  progressAtom,
  publishAppState,
  qualityAtom,
  repeatModeAtom,
  speedAtom,
  volumeAtom,
  type DesktopMediaChannel,
} from "@/features/player";
import { musicSheetClient, playQueueBridge } from "@/features/library/client/main-window";
import { LrcParser } from "@/features/lyrics/lrc-parser";
import { playerSeams } from "./player-seams";
import { provideDownloadServices } from "./download-services";

/** The desktop's media controls, ours to feed on Linux and macOS (MPRIS on Linux). */
function desktopMediaChannel(): DesktopMediaChannel | undefined {
  const platform = globalContext().platform;
  if (isWindows() || (platform !== "linux" && platform !== "darwin")) return undefined;
  return {
    update: (state) => invokeCommand("desktop_media_update", { state }),
    onCommand: (handler) => subscribeEvent(DESKTOP_MEDIA_COMMAND_EVENT, handler),
  };
}

/** On Windows the web view's own media controls serve; elsewhere see `desktopMediaChannel`. */
function bindWindowsMediaSession(player: PlayerService): void {
  const session = typeof navigator !== "undefined" ? navigator.mediaSession : undefined;
  if (!session) return;
  const actions: Array<[MediaSessionAction, () => unknown]> = [
    ["nexttrack", () => player.skipToNext()],
    ["previoustrack", () => player.skipToPrev()],
    ["play", () => player.resume()],
    ["pause", () => player.pause()],
  ];
  for (const [action, run] of actions) {
    try {
      session.setActionHandler(action, () => void run());
    } catch {
      // An action the platform refuses is left out.
    }
  }
}

/**
 * Under WebDriver only (navigator.webdriver), end-to-end tests reach the
 * player and its state the way the player bar does; a user's page has no
 * such global.
 */
function exposeToAutomation(player: PlayerService): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  const atoms = { currentMusicAtom, playerStateAtom, progressAtom, volumeAtom, speedAtom, repeatModeAtom, qualityAtom, playbackSourceAtom };
  const state = () => Object.fromEntries(Object.entries(atoms).map(([name, atom]) => [name.replace(/Atom$/, ""), playerStore.get(atom as never)]));
  Object.assign(window, { __qirvoAutomation: { player, state, hasSource: () => player.audioController.hasSource, pluginClient: pageService("plugin-client"), LrcParser } });
}

let started: Promise<PlayerService> | null = null;

export function provideMainServices(): Promise<PlayerService> {
  let pluginClient = pageService("plugin-client");
  if (!pluginClient) {
    pluginClient = createShellPluginClient();
    providePageService("plugin-client", pluginClient);
  }
  const pluginsReady = pluginClient.setup().catch((error) => console.warn("[main] plugin client setup failed:", error));
  if (!pageService("download-client")) provideDownloadServices();
  started ??= (async () => {
    const seams = playerSeams(pluginClient);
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
    // Every song, local files included, resolves through the plugins: the
    // restored one too, so they load first.
    await pluginsReady;
    await player.setup();
    publishAppState({
      player,
      transport: appSyncClient(),
      favorites: seams.favorites,
      desktopMedia: desktopMediaChannel(),
      currentItem: () => player.currentItem(),
    });
    if (isWindows()) bindWindowsMediaSession(player);
    exposeToAutomation(player);
    return player;
  })();
  return started;
}
