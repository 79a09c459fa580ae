// One run of a download task: the song's full record, its media source from
// the source scripts (asked twice), the host's `download_file`, the check that
// audio came, the file's free name and tags, and its entry in the library.
import { invokeCommand } from "@/shared/infra/bridge";
import { QUALITY_ORDER, type MusicItem } from "@/shared/music/records";
import { dirname, extname } from "@/shared/path/paths";
import { ensureFolder, readFileHead, removePath, renamePath } from "@/shared/store/file-routines";
import type { DownloadLibrary, DownloadPluginSource, DownloadTask, MediaSourceResult } from "../model/download-types";
import { TAGGED_EXTENSIONS, extensionForContentType, isAudioSignature, isEncryptedSource } from "../model/file-naming";
import type { DownloadFiles } from "./download-files";
import type { DownloadTasks } from "./download-tasks";

export const NOT_AUDIO = "下载内容不是有效音频（可能是加密格式或错误页）";
export const ENCRYPTED = "音源返回加密格式，已拒绝下载";
const SOURCE_RETRY_MS = 800;

export interface RunnerDeps {
  tasks: DownloadTasks;
  files: DownloadFiles;
  library: DownloadLibrary;
  /** The plugin manager's part the downloads use; null while there is none. */
  plugins: () => DownloadPluginSource | null;
  /** The "download.whenQualityMissing" setting. */
  whenQualityMissing: () => string;
  /** Puts a task back in the queue (a source that expired is asked for again). */
  enqueue: (id: string) => void;
  wait: (ms: number) => Promise<void>;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function withoutExtension(path: string): string {
  const ext = extname(path);
  return ext ? path.slice(0, path.length - ext.length) : path;
}

export class DownloadRunner {
  constructor(private readonly deps: RunnerDeps) {}

  async run(id: string, stale: () => boolean): Promise<void> {
    const { tasks } = this.deps;
    const task = tasks.find(id);
    if (!task || stale() || task.status !== "pending") return;

    let item = this.songOf(task);
    if (item && (item as { $slim?: unknown }).$slim === true) {
      const full = await this.deps.library.getRawMusicItem(task.platform, task.musicId);
      if (stale()) return;
      if (full) {
        item = full;
        task.musicItemRaw = JSON.stringify(full);
      }
    }
    const song: MusicItem = item ?? {
      platform: task.platform,
      id: task.musicId,
      title: task.title,
      artist: task.artist,
      album: task.album,
      duration: null,
      artwork: null,
    };

    if (!task.mediaSource) {
      let reason = "";
      for (let attempt = 0; attempt < 2 && !task.mediaSource; attempt++) {
        if (attempt > 0) await this.deps.wait(SOURCE_RETRY_MS);
        if (stale()) return;
        try {
          await this.resolveSource(task, song);
        } catch (error) {
          reason = messageOf(error);
        }
      }
      if (stale()) return;
      if (!task.mediaSource) {
        console.error("[download] 获取歌曲源失败:", reason);
        task.status = "error";
        task.error = reason ? `无法获取歌曲源：${reason}` : "无法获取歌曲源";
        tasks.change(task, "error");
        return;
      }
    }

    task.status = "downloading";
    tasks.change(task, "status-changed");
    try {
      const source = JSON.parse(task.mediaSource) as MediaSourceResult;
      const url = typeof source.url === "string" ? source.url : "";
      const headers: Record<string, string> = { ...(source.headers ?? {}) };
      if (typeof source.userAgent === "string" && source.userAgent) headers["User-Agent"] = source.userAgent;
      if (isEncryptedSource(url)) throw new Error(ENCRYPTED);
      const tempPath = task.tempPath!;
      await ensureFolder(dirname(tempPath));
      // Every address here is a source script's (or the account's): it came
      // from outside this computer and is held to public addresses on every
      // hop, as its playback is. Local files and downloads are never fetched.
      const result = await invokeCommand("download_file", {
        taskId: id,
        url,
        path: tempPath,
        headers,
        resume: true,
        publicOnly: true,
      });
      if (stale()) return;

      const head = await readFileHead(tempPath, 64);
      if (!head || !isAudioSignature(head)) {
        await removePath(tempPath);
        task.downloadedBytes = 0;
        task.totalBytes = 0;
        throw new Error(NOT_AUDIO);
      }
      const finalPath = await this.deps.files.reserveName(task.filePath!, extensionForContentType(result?.contentType));
      try {
        await renamePath(tempPath, finalPath);
      } catch (error) {
        await removePath(finalPath);
        throw error;
      }
      // Tags go in before the song is registered: a player that picks it up
      // at once never sees a file being rewritten.
      await this.writeTags(finalPath, song);
      task.filePath = finalPath;
      await this.complete(task, item);
    } catch (error) {
      this.failRun(task, messageOf(error), stale());
    }
  }

  private songOf(task: DownloadTask): MusicItem | null {
    if (!task.musicItemRaw) return null;
    try {
      const parsed = JSON.parse(task.musicItemRaw) as unknown;
      return parsed && typeof parsed === "object" ? (parsed as MusicItem) : null;
    } catch {
      return null;
    }
  }

  private async resolveSource(task: DownloadTask, song: MusicItem): Promise<void> {
    const plugins = this.deps.plugins();
    if (!plugins) throw new Error("插件系统不可用");
    const plugin = (await plugins.getAllPlugins()).find(
      (p) => p.platform === song.platform || p.lxSourceKey === song.platform,
    );
    if (!plugin) throw new Error(`未找到平台插件：${song.platform}`);
    const whenMissing = this.deps.whenQualityMissing();
    const result = await plugins.getMediaSource(plugin.hash, song, task.quality, QUALITY_ORDER, whenMissing);
    if (!result || typeof result.url !== "string" || !result.url) throw new Error("插件未返回可用音源");
    if (result.quality && result.quality !== task.quality) {
      const got = QUALITY_ORDER.indexOf(result.quality);
      const asked = QUALITY_ORDER.indexOf(task.quality);
      if (got >= 0 && asked >= 0 && got < asked && whenMissing === "strict") {
        throw new Error(`音质不可用：请求 ${task.quality}，插件仅返回 ${result.quality}`);
      }
      // Other bytes than the partial file holds: start that file afresh.
      await this.deps.files.removeOwnFile(task.tempPath);
      task.downloadedBytes = 0;
      task.totalBytes = 0;
      task.quality = result.quality;
    }
    task.mediaSource = JSON.stringify(result);
  }

  private failRun(task: DownloadTask, text: string, stale: boolean): void {
    if (text.includes("cancelled") || stale) return;
    if (/\bHTTP (401|403|410)\b/.test(text) && !task.expiredRetry) {
      task.expiredRetry = true;
      task.mediaSource = null;
      task.error = null;
      task.status = "pending";
      this.deps.tasks.change(task, "status-changed");
      this.deps.enqueue(task.id);
      return;
    }
    task.status = "error";
    task.error = text;
    this.deps.tasks.change(task, "error");
  }

  private async writeTags(filePath: string, song: MusicItem): Promise<void> {
    if (!TAGGED_EXTENSIONS.includes(extname(filePath))) return;
    let lyrics: string | null = null;
    try {
      lyrics = (await this.deps.plugins()?.getLyric(song)) ?? null;
    } catch (error) {
      console.error("[download] 获取歌词失败:", error);
    }
    const artwork = typeof song.artwork === "string" && /^https?:\/\//i.test(song.artwork) ? song.artwork : null;
    if (!lyrics && !artwork) return;
    try {
      await invokeCommand("write_audio_meta", { filePath, coverUrl: artwork, lyrics: lyrics || null });
    } catch (error) {
      console.error("[download] 写入封面/歌词标签失败:", error);
    }
  }

  private async complete(task: DownloadTask, item: MusicItem | null): Promise<void> {
    const finalPath = task.filePath!;
    const { library, tasks } = this.deps;
    try {
      task.status = "completed";
      if (item) await library.addMusicToDownloaded(item);
      await library.setDownloadData(task.platform, task.musicId, { path: finalPath, quality: task.quality });
      tasks.drop(task.id);
      tasks.emit("completed", task);
    } catch (error) {
      await this.deps.files.removeOwnFile(finalPath);
      task.filePath = withoutExtension(finalPath) || null;
      task.status = "error";
      task.error = `下载完成但入库失败：${messageOf(error)}`;
      tasks.change(task, "error");
    }
  }
}
