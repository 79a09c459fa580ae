// The plugin manager's `getLyric` facade runs the cross-source lyric lookup
// once the manager is ready: associated lyric, the song's own, files beside
// the audio file, its plugin, a lyric address, an automatic match.
import type { LibraryStores } from "@/features/library";
import { resolveLyric, type LyricLookupDeps } from "@/features/local-music";
import type { PluginManager } from "@/features/plugins";
import { settingOf } from "@/shared/config/default-app-config";
import { invokeCommand } from "@/shared/infra/bridge";
import type { MusicItem } from "@/shared/music/records";
import { readTextFile } from "@/shared/store/file-routines";

const LYRIC_FETCH_MS = 5_000;

async function fetchLyricText(url: string): Promise<string | null> {
  try {
    const reply = await invokeCommand("http_request", {
      url,
      options: { method: "GET", timeout: LYRIC_FETCH_MS, responseType: "text" },
    });
    if (typeof reply?.body === "string") return reply.body;
  } catch {
    // the page's own fetch is tried next
  }
  try {
    const response = await fetch(url, { signal: AbortSignal.timeout(LYRIC_FETCH_MS) });
    return response.ok ? await response.text() : null;
  } catch {
    return null;
  }
}

/** `readSettings`: the current settings object. */
export function lyricLookupDeps(
  manager: PluginManager,
  { mediaMetaStore, musicSheetStore }: LibraryStores,
  readSettings: () => Promise<Record<string, unknown>>,
): LyricLookupDeps {
  return {
    getMeta: (platform, id) => mediaMetaStore.getMeta(platform, id) as ReturnType<LyricLookupDeps["getMeta"]>,
    setAssociatedLyric: (platform, id, lyric) => mediaMetaStore.setMeta(platform, id, { associatedLyric: lyric }),
    getStoredItem: async (platform, id) =>
      (await musicSheetStore.getRawMusicItem(platform, id)) as Partial<MusicItem> | null,
    callPluginMethod: (call) => manager.callPluginMethod(call),
    listSearchPlugins: (type) => manager.listSearchPlugins(type),
    async autoMatchLyric() {
      return settingOf(await readSettings(), "lyric.autoMatch") !== false;
    },
    isFile: async (path) => (await invokeCommand("fs_is_file", { path })) === true,
    readText: readTextFile,
    fetchText: fetchLyricText,
  };
}

/** Puts the lookup behind the manager's `getLyric`. */
export function installLyricLookup(
  manager: PluginManager,
  stores: LibraryStores,
  readSettings: () => Promise<Record<string, unknown>>,
): void {
  const deps = lyricLookupDeps(manager, stores, readSettings);
  manager.getLyric = async (musicItem: MusicItem) => {
    await manager.ready();
    return resolveLyric(musicItem, deps);
  };
}
