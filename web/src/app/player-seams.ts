// The player's seams as this build connects them: the plugin client, the
// sheet client and its favourites, and the file service. Features that are
// not in this build yet (radio, downloads, the account, recently played,
// lyrics, toasts) stay unconnected, so the player treats those kinds as
// absent.
//
// Songs that are files on this computer resolve to their asset address, the
// answer of the local-files source, for as long as no plugin serves that
// platform.
import { LOCAL_PLATFORM, LOCAL_SOURCE_HASH, type MusicItem } from "@/shared/music/records";
import { FsUtilClient } from "@/shared/system/clients";
import type { MediaSourceRequest, PlayerPluginClient, PlayerSeams, PluginSourceInfo } from "@/features/player";
import { classifyFailure } from "@/features/plugins/model/failure";
import type { PluginManagerClient } from "@/features/plugins/client/client-types";
import { musicSheetClient } from "@/features/library/client/main-window";

const LOCAL_FILES: PluginSourceInfo = { hash: LOCAL_SOURCE_HASH, platform: LOCAL_PLATFORM, supportedMethod: ["getMediaSource"] };

function pluginSeam(client: PluginManagerClient | undefined, files: FsUtilClient): PlayerPluginClient {
  const localFilesServed = () => !!client?.getPluginByPlatform(LOCAL_PLATFORM);
  const localAnswer = ({ musicItem }: MediaSourceRequest) =>
    typeof musicItem.localPath === "string" && musicItem.localPath ? { url: files.pathToAssetUrl(musicItem.localPath) } : null;
  return {
    getPluginByPlatform(platform) {
      const found = client?.getPluginByPlatform(platform) ?? null;
      if (!found && platform === LOCAL_PLATFORM) return LOCAL_FILES;
      return found;
    },
    getSortedSupportedPlugin(method) {
      const scripts = client?.getSortedSupportedPlugin(method) ?? [];
      return localFilesServed() ? scripts : [...scripts, LOCAL_FILES];
    },
    async getMediaSource(request) {
      if (request.hash === LOCAL_SOURCE_HASH && !localFilesServed()) {
        request.onPluginAttempt?.(request.hash);
        return localAnswer(request);
      }
      if (!client) return null;
      return client.adapters.getMediaSource(request);
    },
    // Matching a song on another catalogue is not in this build: no match.
    rematchOnSource: async () => null,
    async getMusicInfo(item: MusicItem) {
      if (!client || (item.platform === LOCAL_PLATFORM && !localFilesServed())) return null;
      const answer = await client.callPluginMethod({ platform: item.platform, method: "getMusicInfo", args: [item] });
      return answer && typeof answer === "object" ? (answer as Partial<MusicItem>) : null;
    },
    classifyFailure: (error) => classifyFailure(error),
  };
}

export function playerSeams(pluginClient: PluginManagerClient | undefined): PlayerSeams {
  const files = new FsUtilClient();
  return {
    plugins: pluginSeam(pluginClient, files),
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
