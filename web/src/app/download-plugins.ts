// The download manager's view of the plugin manager: the installed sources,
// the media-source walk and the lyric lookup.
import type { DownloadPluginSource } from "@/features/downloads";
import type { PluginManagerService } from "@/features/plugins";

export function downloadPluginSource(manager: PluginManagerService | undefined): DownloadPluginSource | null {
  if (!manager) return null;
  return {
    getAllPlugins: () => manager.getAllPlugins(),
    getMediaSource: (hash, musicItem, quality, qualityOrder, whenQualityMissing) =>
      manager.getMediaSource({ hash, musicItem, quality, qualityOrder, qualityFallbackOrder: whenQualityMissing }),
    getLyric: async (musicItem) => (await manager.getLyric(musicItem))?.rawLrc ?? null,
  };
}
