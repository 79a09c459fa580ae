// The player's seams as this build connects them. Features that are not in
// this build yet (plugin manager, radio, downloads, account, history, lyrics,
// toasts) stay unconnected, so the player treats those kinds as absent.
//
// Until the plugin client is connected, the one source the player can
// resolve is a song that is a file on this computer: its path becomes the
// asset address the local-files source answers.
import { LOCAL_PLATFORM, LOCAL_SOURCE_HASH, type MusicItem } from "@/shared/music/records";
import { FsUtilClient } from "@/shared/system/clients";
import type { PlayerSeams, PlayerPluginClient, PluginSourceInfo } from "@/features/player";
import { musicSheetClient } from "@/features/library/client/main-window";

const LOCAL_FILES: PluginSourceInfo = { hash: LOCAL_SOURCE_HASH, platform: LOCAL_PLATFORM, supportedMethod: ["getMediaSource"] };

function localFilesOnly(files: FsUtilClient): PlayerPluginClient {
  return {
    getPluginByPlatform: (platform) => (platform === LOCAL_PLATFORM ? LOCAL_FILES : null),
    getSortedSupportedPlugin: () => [LOCAL_FILES],
    async getMediaSource({ hash, musicItem }) {
      if (hash !== LOCAL_SOURCE_HASH || typeof musicItem.localPath !== "string" || !musicItem.localPath) return null;
      return { url: files.pathToAssetUrl(musicItem.localPath) };
    },
    rematchOnSource: async () => null,
    getMusicInfo: async () => null,
    classifyFailure: () => ({ code: "script-error" }),
  };
}

export function playerSeams(): PlayerSeams {
  const files = new FsUtilClient();
  return {
    plugins: localFilesOnly(files),
    sheets: { getRawMusicItem: (platform, id) => musicSheetClient.getRawMusicItem(platform, id) },
    files: { isFile: async (path) => (await files.isFile(path)) === true, pathToAssetUrl: (path) => files.pathToAssetUrl(path) },
    favorites: {
      isFavorite: (item) => musicSheetClient.isFavoriteMusic(item),
      async toggleFavorite(item: MusicItem) {
        if (musicSheetClient.isFavoriteMusic(item)) musicSheetClient.removeMusicFromFavorite([item]);
        else musicSheetClient.addMusicToFavorite([item]);
      },
      onChange: (listener) => musicSheetClient.subscribeFavoriteChange(listener),
    },
  };
}
