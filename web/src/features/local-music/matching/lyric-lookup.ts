// The order in which a song's lyric is looked up: the lyric associated with it
// before, its own, files beside the audio file, its plugin, a lyric address,
// then an automatic match on the lyric-search sources.
import type { MusicItem } from "@/shared/music/records";
import { dirname, fileStem, joinPath } from "@/shared/path/paths";
import { matchMusicItem } from "./song-matching";

export interface LyricResult {
  rawLrc?: string;
  translation?: string;
  lrc?: string;
}

export interface AssociatedLyric {
  musicItem?: MusicItem;
  rawLrc?: string;
  translation?: string;
}

export interface LyricLookupDeps {
  getMeta(
    platform: string,
    id: string,
  ): Promise<{ associatedLyric?: AssociatedLyric | null; downloadData?: { path: string } | null } | null>;
  setAssociatedLyric(platform: string, id: string, lyric: AssociatedLyric): Promise<void>;
  /** The stored copy of the song (sheets), for its `localPath`. */
  getStoredItem(platform: string, id: string): Promise<Partial<MusicItem> | null>;
  callPluginMethod(call: { platform: string; method: string; args: unknown[] }): Promise<unknown>;
  /** Enabled delegates whose search types include `type`, in plugin order. */
  listSearchPlugins(type: string): Array<{ platform: string }>;
  /** "lyric.autoMatch" is not false (read anew). */
  autoMatchLyric(): Promise<boolean> | boolean;
  isFile(path: string): Promise<boolean>;
  readText(path: string): Promise<string | null>;
  /** GET `url` as text within 5 s (the relay, then the page's fetch); null on failure. */
  fetchText(url: string): Promise<string | null>;
}

const LYRIC_EXTENSIONS = [".lrc", ".LRC", ".txt"];

function sameSong(a: Partial<MusicItem> | undefined, b: MusicItem): boolean {
  return !!a && a.platform === b.platform && String(a.id) === String(b.id);
}

function fromPluginAnswer(answer: unknown): { rawLrc: string; translation?: string } | null {
  const lyric = answer as LyricResult | null;
  if (!lyric || (!lyric.rawLrc && !lyric.translation)) return null;
  return lyric.rawLrc ? { rawLrc: lyric.rawLrc, translation: lyric.translation } : { rawLrc: lyric.translation! };
}

export async function resolveLyric(song: MusicItem, deps: LyricLookupDeps): Promise<LyricResult | null> {
  const id = String(song.id);
  const meta = await deps.getMeta(song.platform, id).catch(() => null);

  // 1. The associated lyric.
  try {
    const associated = meta?.associatedLyric;
    if (associated?.rawLrc) return { rawLrc: associated.rawLrc, translation: associated.translation };
    if (associated?.musicItem && !sameSong(associated.musicItem, song)) {
      const found = fromPluginAnswer(
        await deps.callPluginMethod({
          platform: associated.musicItem.platform,
          method: "getLyric",
          args: [associated.musicItem],
        }),
      );
      if (found) {
        await deps.setAssociatedLyric(song.platform, id, { musicItem: associated.musicItem, ...found });
        return found;
      }
    }
  } catch {
    // ignored: the lookup goes on
  }

  // 2. The song's own lyric.
  if (song.rawLrc) return { rawLrc: song.rawLrc, lrc: song.lrc };

  // 3. Lyric files beside the audio file.
  let file = meta?.downloadData?.path || song.localPath;
  if (!file) file = (await deps.getStoredItem(song.platform, id).catch(() => null))?.localPath;
  if (file) {
    const folder = dirname(file);
    const stem = fileStem(file);
    for (const ext of LYRIC_EXTENSIONS) {
      const main = joinPath(folder, stem + ext);
      const translated = joinPath(folder, stem + "-tr" + ext);
      const rawLrc = (await deps.isFile(main).catch(() => false)) ? await deps.readText(main).catch(() => null) : null;
      const translation = (await deps.isFile(translated).catch(() => false))
        ? await deps.readText(translated).catch(() => null)
        : null;
      if (rawLrc) return { rawLrc, translation: translation ?? undefined, lrc: main };
    }
  }

  // 4. The song's plugin.
  let lrc = song.lrc;
  try {
    const answer = (await deps.callPluginMethod({
      platform: song.platform,
      method: "getLyric",
      args: [song],
    })) as LyricResult | null;
    if (answer?.lrc) lrc = answer.lrc;
    const found = fromPluginAnswer(answer);
    if (found) return found;
  } catch {
    // ignored
  }

  // 5. A lyric address.
  if (lrc) {
    const text = await deps.fetchText(lrc).catch(() => null);
    if (typeof text === "string") return { rawLrc: text, lrc };
  }

  // 6. Automatic match on the lyric-search sources.
  const plugins = deps.listSearchPlugins("lyric");
  if (song.title && plugins.length > 0 && (await Promise.resolve(deps.autoMatchLyric()).catch(() => true))) {
    const match = await matchMusicItem({
      musicItem: song,
      plugins,
      searchType: "lyric",
      callPluginMethod: (call) => deps.callPluginMethod(call),
      excludeOwnPlatform: true,
      extract: async (candidate, platform) =>
        fromPluginAnswer(await deps.callPluginMethod({ platform, method: "getLyric", args: [candidate] })),
    });
    if (match) {
      await deps.setAssociatedLyric(song.platform, id, { musicItem: match.candidate, ...match.result });
      return match.result;
    }
  }
  return null;
}
