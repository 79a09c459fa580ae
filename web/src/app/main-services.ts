// The main window's composition: its clients and in-page services, built in
// order and handed their dependencies (the sheet client, the forwarder client
// and audio engine, the plugin client, the download client, the recently
// played list, the shortcuts),
// and the player over them, with its state publication to the other windows
// and the desktop. The other windows follow the player through the bus only.
import { appConfig } from "@/shared/config/config-client";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { globalContext, globalContextReady, invokeCommand, subscribeEvent } from "@/shared/infra/bridge";
import { rendererLogger } from "@/shared/logger/renderer-logger";
import { KvStore } from "@/shared/store/kv-store";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { appSyncClient } from "@/shared/sync/app-sync";
import { isWindows } from "@/shared/path/paths";
import { getService, providePageService } from "@/shared/services";
import type { DownloadManagerClient } from "@/features/downloads";
import { createMainWindowSheets, type MainWindowSheets } from "@/features/library";
import { RecentlyPlayedList } from "@/features/library-pages";
import { LrcParser } from "@/features/lyrics";
import { createShellPluginClient, type PluginManagerClient } from "@/features/plugins";
import { ShortcutService } from "@/features/shortcuts";
import { ThemePackClient } from "@/features/themes";
import { NeteaseAccountClient } from "@/features/netease-account";
import {
  DESKTOP_MEDIA_COMMAND_EVENT,
  PlayerService,
  createMainAudio,
  currentMusicAtom,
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
  type MainAudio,
} from "@/features/player";
import { playerSeams } from "./player-seams-wiring";
import { radioAutomation } from "./radio-player-wiring";
import { provideDownloadServices } from "./download-services";
import { serializePageCache } from "@/features/radio";
import { composeRadio, type MainWindowRadio } from "./radio-wiring";
import { provideRadioPage } from "./radio-page-wiring";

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
function exposeToAutomation(player: PlayerService, main: MainWindow): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  const atoms = {
    currentMusicAtom,
    playerStateAtom,
    progressAtom,
    volumeAtom,
    speedAtom,
    repeatModeAtom,
    qualityAtom,
    playbackSourceAtom,
  };
  const state = () =>
    Object.fromEntries(
      Object.entries(atoms).map(([name, atom]) => [name.replace(/Atom$/, ""), playerStore.get(atom as never)]),
    );
  Object.assign(window, {
    __qirvoAutomation: {
      player,
      state,
      hasSource: () => player.audioController.hasSource,
      forwarder: main.audio.forwarder,
      pluginClient: main.plugins,
      downloads: main.downloads,
      LrcParser,
      // The radio player's hooks beside the radio's lists and directories.
      radio: { ...radioAutomation(player, main.audio.forwarder), ...main.radio },
      serializePageCache,
    },
  });
}

export interface MainWindow {
  sheets: MainWindowSheets;
  audio: MainAudio;
  plugins: PluginManagerClient;
  downloads: DownloadManagerClient | null;
  recentlyPlayed: RecentlyPlayedList;
  shortcuts: ShortcutService;
  themes: ThemePackClient | null;
  radio: MainWindowRadio;
  account: NeteaseAccountClient;
}

/** Builds the main window's clients over the service objects and offers them; sends nothing yet. */
export function composeMainWindow(): MainWindow {
  const sheets = createMainWindowSheets(getService("@infra/music-sheet"));
  providePageService("main-sheets", sheets);
  const audio = createMainAudio(getService("@infra/request-forwarder"), rendererLogger());
  const plugins = createShellPluginClient(() => getService("@infra/plugin-manager"), i18nClient());
  providePageService("plugin-client", plugins);
  const downloads = provideDownloadServices(sheets);
  const recentlyPlayed = new RecentlyPlayedList(KvStore);
  providePageService("recently-played", recentlyPlayed);
  const themeService = getService("@infra/themepack");
  const themes = themeService ? new ThemePackClient(themeService) : null;
  if (themes) providePageService("themepack", themes);
  const radio = composeRadio();
  const account = new NeteaseAccountClient(() => getService("@infra/netease-account"));
  providePageService("netease-account", account);
  return {
    sheets,
    audio,
    plugins,
    downloads,
    recentlyPlayed,
    shortcuts: new ShortcutService(),
    themes,
    radio,
    account,
  };
}

export interface StartingPlayer {
  player: PlayerService;
  /** Restores the saved playback and queue, then publishes the player's state. */
  restore(): Promise<void>;
}

/** Builds the player over the window's clients and offers it; restoring waits for `restore`. */
export function createPlayer(main: MainWindow): StartingPlayer {
  const seams = playerSeams(main.plugins, main.sheets, main.recentlyPlayed, main.radio, main.account, main.downloads);
  const player = new PlayerService({
    engine: main.audio.controller(),
    queueStore: main.sheets.playQueue,
    storage: LocalJsonStorage,
    settings: {
      get: (key) => appConfig().getSetting(key),
      onChange: (listener) => appConfig().onConfigUpdated((patch) => listener(patch)),
    },
    seams,
    appVersion: () => globalContext().appVersion,
    page: window,
  });
  providePageService("player", player);
  provideRadioPage(main.radio, main.audio.forwarder, player);
  const restore = async () => {
    await globalContextReady();
    await player.setup();
    publishAppState({
      player,
      transport: appSyncClient(),
      favorites: seams.favorites,
      desktopMedia: desktopMediaChannel(),
      currentItem: () => player.currentItem(),
    });
    if (isWindows()) bindWindowsMediaSession(player);
    exposeToAutomation(player, main);
  };
  return { player, restore };
}
