// The built-in "本地" source: songs that are files on this computer. It plays
// them through the asset protocol, reads their embedded lyric and cover, finds
// a cover beside the file, and, when allowed, matches the song online for one.
import type { InvokeCommand } from "@/shared/infra/bridge";
import { LOCAL_AUDIO_EXTENSIONS, LOCAL_PLATFORM, type MusicItem } from "@/shared/music/records";
import {
  basename,
  dirname,
  extname,
  fileStem,
  fileUrlToPath,
  isAbsolutePath,
  joinPath,
  pathToAssetUrl,
  pathToFileUrl,
} from "@/shared/path/paths";
import { matchMusicItem } from "../matching/song-matching";

/** What the plugin manager gives the plugin (its built-in environment). */
export interface LocalSourceEnvironment {
  callPluginMethod(call: { platform: string; method: string; args: unknown[] }): Promise<unknown>;
  listSearchPlugins(type: string): Array<{ platform: string }>;
  autoMatchCover(): boolean;
  getMatchedArtwork(platform: string, id: string): Promise<string | null>;
  setMatchedArtwork(platform: string, id: string, artwork: string): Promise<void>;
}

export interface LocalSourceDeps {
  invoke: InvokeCommand;
  /** A UI text by key, or undefined when the text resource has none. */
  text(key: string): string | undefined;
  now?: () => number;
}

const COVER_NAMES = ["cover", "Cover", "folder", "Folder"];
const COVER_EXTENSIONS = [".jpg", ".jpeg", ".png", ".webp", ".JPG", ".JPEG", ".PNG", ".WEBP"];
const FAILED_MATCH_LIMIT = 128;
const FAILED_MATCH_BLOCK_MS = 300_000;

/** The local source's own id for a path (not the library's). */
export function localFileId(path: string): string {
  let first = 2166136261 >>> 0;
  let second = 522970236 >>> 0;
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    first = Math.imul(first ^ unit, 16777619) >>> 0;
    second = Math.imul(second ^ ((unit + i) >>> 0), 16777619) >>> 0;
  }
  return first.toString(16).padStart(8, "0") + second.toString(16).padStart(8, "0");
}

export function songFile(song: Partial<MusicItem>): string | null {
  if (typeof song.localPath === "string" && song.localPath) return song.localPath;
  if (typeof song.url !== "string" || !song.url) return null;
  try {
    const path = song.url.startsWith("file:") ? fileUrlToPath(song.url) : song.url;
    return isAbsolutePath(path) ? path : null;
  } catch {
    return null;
  }
}

export class LocalFilesPlugin {
  readonly platform = LOCAL_PLATFORM;
  readonly _path = "";
  private readonly failedMatches = new Map<string, number>();

  constructor(
    private readonly env: LocalSourceEnvironment | null,
    private readonly deps: LocalSourceDeps,
  ) {}

  /**
   * The asset address of the song's file. A file that is not there (moved,
   * deleted, an unmounted drive) answers null at once, so the player reports
   * the song as unavailable and follows its failure policy instead of
   * loading an address that can only fail.
   */
  async getMediaSource(song: MusicItem): Promise<{ url: string } | null> {
    const file = songFile(song);
    if (!file || !(await this.isFile(file))) return null;
    return { url: pathToAssetUrl(file) };
  }

  private async isFile(path: string): Promise<boolean> {
    return (await this.deps.invoke("fs_is_file", { path }).catch(() => null)) === true;
  }

  async getLyric(song: MusicItem): Promise<{ rawLrc: string } | null> {
    if (typeof song.rawLrc === "string" && song.rawLrc) return { rawLrc: song.rawLrc };
    const file = songFile(song);
    if (!file) return null;
    try {
      const text = await this.deps.invoke("local_read_lyric", { filePath: file });
      return typeof text === "string" && text.trim() !== "" ? { rawLrc: text } : null;
    } catch {
      return null;
    }
  }

  importMusicItem(path: string): MusicItem {
    return {
      id: localFileId(path),
      platform: LOCAL_PLATFORM,
      title: fileStem(path) || path,
      artist: this.deps.text("media.unknown_artist") ?? "未知歌手",
      album: this.deps.text("media.unknown_album") ?? "未知专辑",
      duration: null,
      artwork: null,
      url: pathToFileUrl(path),
      localPath: path,
    };
  }

  async importMusicSheet(folder: string): Promise<MusicItem[]> {
    let names: string[] | null;
    try {
      names = await this.deps.invoke("fs_read_dir", { path: folder });
    } catch {
      return [];
    }
    return (names ?? [])
      .filter((name) => LOCAL_AUDIO_EXTENSIONS.includes(extname(name)))
      .map((name) => this.importMusicItem(joinPath(folder, name)));
  }

  async getMusicInfo(song: MusicItem): Promise<{ artwork: string } | null> {
    if (song.artwork) return null;
    const file = songFile(song);
    if (file) {
      const embedded = await this.deps.invoke("local_export_cover", { filePath: file }).catch(() => null);
      if (typeof embedded === "string" && embedded) return { artwork: pathToAssetUrl(embedded) };
      const beside = await this.coverBeside(file);
      if (beside) return { artwork: pathToAssetUrl(beside) };
    }
    if (!this.env || song.id === undefined || song.id === null || song.id === "") return null;
    const platform = song.platform || LOCAL_PLATFORM;
    const id = String(song.id);
    const key = platform + "@" + id;
    const stored = await this.env.getMatchedArtwork(platform, id).catch(() => null);
    if (stored) return { artwork: stored };
    if (!this.env.autoMatchCover()) return null;
    const now = (this.deps.now ?? Date.now)();
    const failedAt = this.failedMatches.get(key);
    if (failedAt !== undefined && now - failedAt < FAILED_MATCH_BLOCK_MS) return null;

    const env = this.env;
    const match = await matchMusicItem<string>({
      musicItem: song,
      plugins: env.listSearchPlugins("music"),
      searchType: "music",
      callPluginMethod: (call) => env.callPluginMethod(call),
      excludeOwnPlatform: true,
      async extract(candidate, candidatePlatform) {
        if (typeof candidate.artwork === "string" && candidate.artwork.trim()) return candidate.artwork.trim();
        try {
          const info = (await env.callPluginMethod({
            platform: candidatePlatform,
            method: "getMusicInfo",
            args: [candidate],
          })) as {
            artwork?: unknown;
          } | null;
          return typeof info?.artwork === "string" && info.artwork.trim() ? info.artwork.trim() : null;
        } catch {
          return null;
        }
      },
    });
    if (match) {
      this.failedMatches.delete(key);
      await env.setMatchedArtwork(platform, id, match.result).catch(() => undefined);
      return { artwork: match.result };
    }
    this.failedMatches.delete(key);
    this.failedMatches.set(key, now);
    while (this.failedMatches.size > FAILED_MATCH_LIMIT)
      this.failedMatches.delete(this.failedMatches.keys().next().value as string);
    return null;
  }

  private async coverBeside(file: string): Promise<string | null> {
    const folder = dirname(file);
    const stems = [fileStem(basename(file)), ...COVER_NAMES];
    for (const stem of stems) {
      for (const ext of COVER_EXTENSIONS) {
        const candidate = joinPath(folder, stem + ext);
        if (await this.isFile(candidate)) return candidate;
      }
    }
    return null;
  }
}
