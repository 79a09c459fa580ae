// The player's seams: the plugin client, the sheet client and its favourites
// (the radio favourites for stations), the recently played list, the lyric
// manager, the file service, the music-service account (play addresses and
// lyrics of "wy" songs), the download records (a downloaded song plays from
// its file) and the window's toasts (the player's notices).
//
// Songs that are files on this computer resolve like any other song: through
// the plugin client, whose built-in "本地" source answers their asset address.
import { QUALITY_ORDER, musicItemKind, type MusicItem, type MusicItemKind, type Quality } from "@/shared/music/records";
import { fsUtilClient } from "@/shared/system/clients";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { showToast } from "@/shared/ui/overlays";
import {
  associatedLyricAtom,
  playerStore,
  progressAtom,
  type PlayerLyricManager,
  type PlayerPluginClient,
  type FavoriteLookup,
  type DownloadLookup,
  type PlayerSeams,
  type ShowToast,
} from "@/features/player";
import { classifyFailure, type PluginManagerClient } from "@/features/plugins";
import type { MainWindowSheets } from "@/features/library";
import type { RecentlyPlayedList } from "@/features/library-pages";
import { LyricManager } from "@/features/lyrics";
import { pageService } from "@/shared/services";
import type { RadioFavorites } from "@/features/radio";
import type { MainWindowRadio } from "./radio-wiring";
import type { NeteaseAccountClient } from "@/features/netease-account";
import type { DownloadManagerClient } from "@/features/downloads";

function pluginSeam(client: PluginManagerClient | undefined): PlayerPluginClient {
  return {
    getPluginByPlatform: (platform) => client?.getPluginByPlatform(platform) ?? null,
    getSortedSupportedPlugin: (method) => client?.getSortedSupportedPlugin(method) ?? [],
    getMediaSource: async (request) => (client ? client.adapters.getMediaSource(request) : null),
    // Matching a song on another catalogue is not in this build: no match.
    rematchOnSource: async () => null,
    async getMusicInfo(item: MusicItem) {
      if (!client) return null;
      const answer = await client.callPluginMethod({ platform: item.platform, method: "getMusicInfo", args: [item] });
      return answer && typeof answer === "object" ? (answer as Partial<MusicItem>) : null;
    },
    classifyFailure: (error) => classifyFailure(error),
  };
}

/**
 * The lyric manager as the player's lyric seam: lyrics through the plugin
 * layer's lookup, then the account's for "wy" songs, offsets and links in the
 * media metadata, the clock from the player's progress.
 */
function lyricSeam(client: PluginManagerClient | undefined, account: NeteaseAccountClient): PlayerLyricManager {
  const media = () => pageService("media-meta");
  const manager = new LyricManager({
    readMeta: async ({ platform, id }) => (await media()?.getMeta(platform, id)) ?? null,
    writeMeta: async ({ platform, id }, patch) => media()?.setMeta(platform, id, patch),
    getLyric: async (item) => (client ? client.adapters.getLyric(item) : null),
    accountLyric: (id) => account.getLyric(id),
    currentTime: () => playerStore.get(progressAtom).currentTime,
  });
  manager.onAssociatedLyricChange((item) => playerStore.set(associatedLyricAtom, item));
  return {
    fetchLyric: (item) => void manager.fetchLyric(item),
    reset: () => manager.reset(),
    updatePosition: (seconds) => manager.updatePosition(seconds),
    getLyricOffset: () => manager.getUserOffset(),
    setLyricOffset: (seconds) => manager.setUserOffset(seconds),
    refreshLyric: (item) => void manager.refreshLyric(item),
    onStateChange: (listener) =>
      manager.onStateChange((state) =>
        listener(state ? { parser: state.parser, currentLrc: state.currentLrc ?? null } : null),
      ),
  };
}

type FavoriteSheets = Pick<
  MainWindowSheets["client"],
  "isFavoriteMusic" | "addMusicToFavorite" | "removeMusicFromFavorite" | "subscribeFavoriteChange" | "getRawMusicItem"
>;

/** The favourites of one kind of item. */
export interface KindFavorites {
  isFavorite(item: { platform: string; id: string }): boolean;
  add(items: MusicItem[]): void;
  remove(items: MusicItem[]): void;
  toggle(item: MusicItem): Promise<void>;
}

/**
 * Where each kind of item keeps its favourites: songs in the favourites
 * sheet, stations in the radio favourites. A station's full record is the
 * item itself, else the one stored with the play queue.
 */
export function favoritesByKind(
  musicSheetClient: FavoriteSheets,
  radioFavorites: RadioFavorites,
): Record<MusicItemKind, KindFavorites> {
  const storedStation = (item: MusicItem) => () => musicSheetClient.getRawMusicItem(item.platform, item.id);
  return {
    song: {
      isFavorite: (item) => musicSheetClient.isFavoriteMusic(item),
      add: (items) => musicSheetClient.addMusicToFavorite(items),
      remove: (items) => musicSheetClient.removeMusicFromFavorite(items),
      async toggle(item) {
        if (musicSheetClient.isFavoriteMusic(item)) musicSheetClient.removeMusicFromFavorite([item]);
        else musicSheetClient.addMusicToFavorite([item]);
      },
    },
    station: {
      isFavorite: (item) => radioFavorites.isRadioFavorite(item),
      add(items) {
        for (const item of items)
          if (!radioFavorites.isRadioFavorite(item)) void radioFavorites.toggleRadioFavorite(item, storedStation(item));
      },
      remove(items) {
        for (const item of items) void radioFavorites.removeRadioFavorite(item);
      },
      toggle: (item) => radioFavorites.toggleRadioFavorite(item, storedStation(item)),
    },
  };
}

/** The favourites the player reports and toggles, each item's in its kind's place. */
export function favoriteSeam(musicSheetClient: FavoriteSheets, radioFavorites: RadioFavorites): FavoriteLookup {
  const byKind = favoritesByKind(musicSheetClient, radioFavorites);
  return {
    isFavorite: (item) => byKind[musicItemKind(item)].isFavorite(item),
    toggleFavorite: (item: MusicItem) => byKind[musicItemKind(item)].toggle(item),
    onChange(listener) {
      const offSheets = musicSheetClient.subscribeFavoriteChange(listener);
      const offRadio = radioFavorites.subscribeRadioFavorites(listener);
      return () => {
        offSheets();
        offRadio();
      };
    },
  };
}

/**
 * The download records as the player asks them: a song's finished download
 * once the client has read its records (the start-up restore may ask
 * before), and forgetting a download whose file is gone.
 */
export function downloadSeam(client: DownloadManagerClient): DownloadLookup {
  return {
    async isDownloaded(item) {
      await client.setup();
      const record = client.isDownloaded(item);
      if (!record) return null;
      const quality = QUALITY_ORDER.find((q) => q === record.quality) ?? "standard";
      return { path: record.path, quality: quality satisfies Quality };
    },
    removeDownload: (platform, id, deleteFile) => client.removeDownload(platform, id, deleteFile),
  };
}

/** The player's notices as the window's toasts, their texts by key. */
export const toastSeam: ShowToast = (key, { type, duration, params } = {}) => {
  const text = i18nClient().t(key, { ...params, interpolation: { escapeValue: false } });
  showToast(text, { type: type === "info" || type === "success" ? "info" : "warn", duration });
};

export function playerSeams(
  pluginClient: PluginManagerClient | undefined,
  { client: musicSheetClient }: MainWindowSheets,
  recentlyPlayed: RecentlyPlayedList,
  radio: MainWindowRadio,
  account: NeteaseAccountClient,
  downloads: DownloadManagerClient | null,
): PlayerSeams {
  const files = fsUtilClient();
  return {
    plugins: pluginSeam(pluginClient),
    // The account answers null for songs it cannot play; the script then decides.
    account: { getMusicUrl: (id, quality) => account.getMusicUrl(id, quality) },
    lyrics: lyricSeam(pluginClient, account),
    sheets: { getRawMusicItem: (platform, id) => musicSheetClient.getRawMusicItem(platform, id) },
    history: { addRecentlyPlayed: (item) => recentlyPlayed.add(item) },
    files: {
      isFile: async (path) => (await files.isFile(path)) === true,
      pathToAssetUrl: (path) => files.pathToAssetUrl(path),
    },
    radio: { resolveStationStreams: (item) => radio.streams.resolveStationStreams(item) },
    favorites: favoriteSeam(musicSheetClient, radio.favorites),
    downloads: downloads ? downloadSeam(downloads) : undefined,
    toast: toastSeam,
  };
}
