// "@infra/download-manager": the download queue. It keeps the tasks in
// download-tasks.json, runs them first in first out with a bounded number at
// once, resolves each song's media source through the source scripts, has the
// host fetch it with `download_file`, checks that audio came, names the file,
// writes its tags and registers it in the library.
import { nanoid } from "nanoid";
import { globalContext, invokeCommand, subscribeEvent } from "@/shared/infra/bridge";
import { settingDefault, settingOf, type AppConfig } from "@/shared/config/default-app-config";
import { ListenerSet } from "@/shared/infra/listeners";
import { QUALITY_ORDER, type MusicItem, type Quality } from "@/shared/music/records";
import { dirname, extname, isAbsolutePath, joinPath, pathCompareKey } from "@/shared/path/paths";
import { createFileExclusive, ensureFolder, readFileHead, removePath, renamePath } from "@/shared/stores/file-routines";
import type { JsonFileStore } from "@/shared/stores/json-file-store";
import type {
  DownloadedEntry,
  DownloadLibrary,
  DownloadPluginSource,
  DownloadProgressBatch,
  DownloadProgressEntry,
  DownloadTask,
  DownloadTaskEvent,
  DownloadTaskEventType,
  DownloadTasksFile,
  MediaSourceResult,
} from "../model/download-types";
import {
  TAGGED_EXTENSIONS,
  downloadFileName,
  extensionForContentType,
  isAudioSignature,
  isEncryptedSource,
  nameCandidate,
} from "../model/file-naming";

export const DOWNLOAD_TASKS_FILE = "qirvo-player-data/download-tasks.json";
export const NO_FOLDER = "无法获取下载目录，请检查下载设置";
export const ALREADY_DOWNLOADED = "该歌曲已下载";
export const NOT_AUDIO = "下载内容不是有效音频（可能是加密格式或错误页）";
export const ENCRYPTED = "音源返回加密格式，已拒绝下载";
/** Begins the host's text for a connection that went silent; its bytes stay for a retry. */
const STALLED = "stalled:";
const MAX_NAME_COUNTER = 500;
const PROGRESS_BATCH_MS = 200;
const SOURCE_RETRY_MS = 800;

export const defaultDownloadTasksFile = (): DownloadTasksFile => ({ tasks: [] });

export interface DownloadManagerDeps {
  library: DownloadLibrary;
  /** The plugin manager's part the downloads use; null while there is none. */
  plugins: () => DownloadPluginSource | null;
  /** All settings with their defaults merged in. */
  readConfig: () => Promise<Record<string, unknown>>;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

type DownloadTextKey =
  "download.defaultQuality" | "download.whenQualityMissing" | "download.filenameFormat" | "download.path";

interface DownloadSettings {
  concurrency: number;
  defaultQuality: Quality;
  whenQualityMissing: string;
  filenameFormat: string;
  path: string;
}

function readSettings(config: AppConfig): DownloadSettings {
  const concurrency: unknown = settingOf(config, "download.concurrency");
  const setting = (key: DownloadTextKey) => {
    const v: unknown = settingOf(config, key);
    return typeof v === "string" && v !== "" ? v : (settingDefault(key) ?? "");
  };
  return {
    concurrency:
      typeof concurrency === "number" && concurrency > 0 ? concurrency : settingDefault("download.concurrency"),
    defaultQuality: setting("download.defaultQuality") as Quality,
    whenQualityMissing: setting("download.whenQualityMissing"),
    filenameFormat: setting("download.filenameFormat"),
    path: setting("download.path"),
  };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function withoutExtension(path: string): string {
  const ext = extname(path);
  return ext ? path.slice(0, path.length - ext.length) : path;
}

export class DownloadManager {
  private settings: DownloadSettings | null = null;
  private initialised: Promise<void> | null = null;
  private readonly queue: string[] = [];
  private running = 0;
  private readonly generations = new Map<string, number>();
  private readonly runs = new Map<string, Promise<void>>();
  private readonly progressCache = new Map<string, DownloadProgressEntry>();
  private progressTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly progressListeners = new ListenerSet<[DownloadProgressBatch]>("[download] progress listener error:");
  private readonly taskListeners = new ListenerSet<[DownloadTaskEvent]>("[download] task event listener error:");
  private readonly now: () => number;
  private readonly wait: (ms: number) => Promise<void>;

  constructor(
    private readonly store: JsonFileStore<DownloadTasksFile>,
    private readonly deps: DownloadManagerDeps,
  ) {
    this.now = deps.now ?? Date.now;
    this.wait = deps.wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  // ---- first use ----------------------------------------------------------

  private init(): Promise<void> {
    if (!this.initialised) {
      this.initialised = (async () => {
        await this.store.load();
        await this.refreshSettings();
        let changed = false;
        for (const task of this.tasks()) {
          if (task.status === "downloading" || task.status === "pending") {
            task.status = "paused";
            task.updatedAt = this.now();
            changed = true;
          }
        }
        if (changed) this.store.scheduleSave();
        subscribeEvent("ovane-download-progress", (payload) => this.onNativeProgress(payload));
      })().catch((error: unknown) => {
        this.initialised = null;
        throw error;
      });
    }
    return this.initialised;
  }

  private async refreshSettings(): Promise<DownloadSettings> {
    this.settings = readSettings(await this.deps.readConfig());
    return this.settings;
  }

  private tasks(): DownloadTask[] {
    return this.store.get().tasks;
  }

  private find(id: string): DownloadTask | undefined {
    return this.store.isLoaded ? this.tasks().find((t) => t.id === id) : undefined;
  }

  /**
   * The download folders: the setting's and the default one (the user-data
   * folder only when neither can be named). New tasks go to the first.
   */
  private folders(): string[] {
    const paths = globalContext().appPath ?? { defaultDownloadPath: "", userData: "" };
    const named = [this.settings?.path ?? "", paths.defaultDownloadPath].filter((p) => !!p);
    return named.length > 0 ? named : [paths.userData].filter((p) => !!p);
  }

  private downloadFolder(): string {
    return this.folders()[0] ?? "";
  }

  // ---- events -------------------------------------------------------------

  private emit(type: DownloadTaskEventType, task: DownloadTask): void {
    this.taskListeners.emit({ task: copy(task), type });
  }

  private change(task: DownloadTask, type: DownloadTaskEventType): void {
    task.updatedAt = this.now();
    this.store.scheduleSave();
    this.emit(type, task);
  }

  private onNativeProgress(payload: unknown): void {
    const p = payload as { taskId?: unknown; downloadedBytes?: unknown; totalBytes?: unknown; speed?: unknown } | null;
    if (!p || typeof p.taskId !== "string") return;
    const downloaded = typeof p.downloadedBytes === "number" ? p.downloadedBytes : 0;
    const total = typeof p.totalBytes === "number" ? p.totalBytes : null;
    const task = this.find(p.taskId);
    if (task) {
      task.downloadedBytes = downloaded;
      if (total !== null) task.totalBytes = total;
    }
    this.progressCache.set(p.taskId, {
      id: p.taskId,
      downloadedBytes: downloaded,
      totalBytes: total ?? 0,
      speed: typeof p.speed === "number" ? p.speed : 0,
    });
    if (this.progressTimer === null) {
      this.progressTimer = setTimeout(() => {
        this.progressTimer = null;
        const batch = { tasks: [...this.progressCache.values()] };
        this.progressCache.clear();
        this.progressListeners.emit(batch);
      }, PROGRESS_BATCH_MS);
    }
  }

  onProgress(listener: (batch: DownloadProgressBatch) => void): () => void {
    return this.progressListeners.add(listener);
  }

  onTaskEvent(listener: (event: DownloadTaskEvent) => void): () => void {
    return this.taskListeners.add(listener);
  }

  // ---- adding -------------------------------------------------------------

  async addTask({ musicItem, quality }: { musicItem: MusicItem; quality?: Quality }): Promise<DownloadTask> {
    const settings = await this.refreshSettings();
    await this.init();
    const wanted: Quality = quality ?? settings.defaultQuality ?? "standard";
    const folder = this.downloadFolder();
    if (!folder) throw new Error(NO_FOLDER);
    const musicId = String(musicItem.id);
    const existing = this.tasks().find(
      (t) => t.platform === musicItem.platform && t.musicId === musicId && t.status !== "completed",
    );
    if (existing) return copy(existing);
    if (await this.deps.library.getDownloadData(musicItem.platform, musicId)) throw new Error(ALREADY_DOWNLOADED);

    const id = nanoid();
    const filePath = joinPath(folder, downloadFileName(musicItem, settings.filenameFormat));
    const now = this.now();
    const task: DownloadTask = {
      id,
      platform: musicItem.platform,
      musicId,
      title: typeof musicItem.title === "string" ? musicItem.title : "",
      artist: typeof musicItem.artist === "string" ? musicItem.artist : "",
      album: typeof musicItem.album === "string" ? musicItem.album : "",
      quality: wanted,
      status: "pending",
      filePath,
      tempPath: `${filePath}.${id}.downloading`,
      totalBytes: 0,
      downloadedBytes: 0,
      mediaSource: null,
      musicItemRaw: JSON.stringify(musicItem),
      error: null,
      createdAt: now,
      updatedAt: now,
    };
    this.tasks().push(task);
    this.store.scheduleSave();
    this.enqueue(id);
    this.emit("added", task);
    return copy(task);
  }

  async addTasksBatch({
    musicItems,
    quality,
  }: {
    musicItems: MusicItem[];
    quality?: Quality;
  }): Promise<DownloadTask[]> {
    const results = await Promise.allSettled(musicItems.map((musicItem) => this.addTask({ musicItem, quality })));
    return results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  }

  // ---- the queue ------------------------------------------------------------

  private enqueue(id: string): void {
    if (!this.queue.includes(id)) this.queue.push(id);
    void this.pump();
  }

  private dequeue(id: string): void {
    const at = this.queue.indexOf(id);
    if (at >= 0) this.queue.splice(at, 1);
  }

  private bump(id: string): void {
    this.generations.set(id, (this.generations.get(id) ?? 0) + 1);
  }

  private async pump(): Promise<void> {
    await this.init();
    const limit = this.settings?.concurrency ?? 5;
    while (this.running < limit && this.queue.length > 0) {
      const id = this.queue.shift()!;
      const task = this.find(id);
      if (!task || task.status !== "pending") continue;
      this.running += 1;
      const generation = this.generations.get(id) ?? 0;
      const run = this.run(id, generation)
        .catch((error: unknown) => console.error("[download] run failed:", error))
        .finally(() => {
          this.running -= 1;
          if (this.runs.get(id) === run) this.runs.delete(id);
          void this.pump();
        });
      this.runs.set(id, run);
    }
  }

  // ---- one run --------------------------------------------------------------

  private async run(id: string, generation: number): Promise<void> {
    const stale = () => (this.generations.get(id) ?? 0) !== generation;
    const task = this.find(id);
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
        if (attempt > 0) await this.wait(SOURCE_RETRY_MS);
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
        this.change(task, "error");
        return;
      }
    }

    task.status = "downloading";
    this.change(task, "status-changed");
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
      const finalPath = await this.reserveName(task.filePath!, extensionForContentType(result?.contentType));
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
    const whenMissing = this.settings?.whenQualityMissing ?? "lower";
    const result = await plugins.getMediaSource(plugin.hash, song, task.quality, QUALITY_ORDER, whenMissing);
    if (!result || typeof result.url !== "string" || !result.url) throw new Error("插件未返回可用音源");
    if (result.quality && result.quality !== task.quality) {
      const got = QUALITY_ORDER.indexOf(result.quality);
      const asked = QUALITY_ORDER.indexOf(task.quality);
      if (got >= 0 && asked >= 0 && got < asked && whenMissing === "strict") {
        throw new Error(`音质不可用：请求 ${task.quality}，插件仅返回 ${result.quality}`);
      }
      // Other bytes than the partial file holds: start that file afresh.
      await this.removeOwnFile(task.tempPath);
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
      this.change(task, "status-changed");
      this.enqueue(task.id);
      return;
    }
    task.status = "error";
    task.error = text;
    this.change(task, "error");
  }

  /** Creates the first free name of base + extension, base (1) + extension, … */
  private async reserveName(base: string, extension: string): Promise<string> {
    for (let n = 0; n <= MAX_NAME_COUNTER; n++) {
      const candidate = nameCandidate(base, extension, n);
      if (await createFileExclusive(candidate)) return candidate;
    }
    throw new Error("无法创建下载文件：同名文件过多");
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
    try {
      task.status = "completed";
      if (item) await this.deps.library.addMusicToDownloaded(item);
      await this.deps.library.setDownloadData(task.platform, task.musicId, { path: finalPath, quality: task.quality });
      this.store.get().tasks = this.tasks().filter((t) => t.id !== task.id);
      this.store.scheduleSave();
      this.emit("completed", task);
    } catch (error) {
      await this.removeOwnFile(finalPath);
      task.filePath = withoutExtension(finalPath) || null;
      task.status = "error";
      task.error = `下载完成但入库失败：${messageOf(error)}`;
      this.change(task, "error");
    }
  }

  /**
   * Removes a file this manager made: a regular file inside the download
   * folders. Anything else (a folder, a path that leaves them) stays.
   */
  private async removeOwnFile(path: string | null): Promise<void> {
    if (!path || !isAbsolutePath(path) || /(^|[\\/])\.\.([\\/]|$)/.test(path)) return;
    const key = pathCompareKey(path);
    const inside = this.folders().some((folder) => {
      const root = pathCompareKey(folder);
      return root !== "" && key.startsWith(root === "/" ? "/" : root + "/");
    });
    if (!inside) return;
    let isFile = false;
    try {
      isFile = (await invokeCommand("fs_is_file", { path })) === true;
    } catch {
      isFile = false;
    }
    if (isFile) await removePath(path);
  }

  // ---- task operations ------------------------------------------------------

  private async stopRun(id: string): Promise<void> {
    try {
      await invokeCommand("download_cancel", { taskId: id });
    } catch {
      // nothing to cancel
    }
    const run = this.runs.get(id);
    if (run) await run.catch(() => undefined);
  }

  async pauseTask(id: string): Promise<void> {
    await this.init();
    const task = this.find(id);
    if (!task || task.status === "paused") return;
    this.bump(id);
    this.dequeue(id);
    task.status = "paused";
    this.change(task, "status-changed");
    await this.stopRun(id);
  }

  async resumeTask(id: string): Promise<void> {
    await this.init();
    const task = this.find(id);
    if (!task || task.status !== "paused") return;
    task.mediaSource = null;
    task.expiredRetry = false;
    task.status = "pending";
    task.error = null;
    this.store.scheduleSave();
    this.enqueue(id);
    this.change(task, "status-changed");
  }

  async retryTask(id: string): Promise<void> {
    await this.init();
    const task = this.find(id);
    if (!task || task.status !== "error") return;
    // A connection that went silent left good bytes behind: continue them.
    if (!task.error?.startsWith(STALLED)) {
      await this.removeOwnFile(task.tempPath);
      task.totalBytes = 0;
      task.downloadedBytes = 0;
    }
    task.mediaSource = null;
    task.status = "pending";
    task.error = null;
    task.expiredRetry = false;
    this.store.scheduleSave();
    this.enqueue(id);
    this.change(task, "status-changed");
  }

  async removeTask(id: string): Promise<void> {
    await this.init();
    this.bump(id);
    this.dequeue(id);
    await this.stopRun(id);
    const task = this.find(id);
    if (!task) return;
    await this.removeOwnFile(task.tempPath);
    this.store.get().tasks = this.tasks().filter((t) => t.id !== id);
    this.store.scheduleSave();
    this.emit("removed", task);
  }

  async removeDownload(platform: string, musicId: string, deleteFile = true): Promise<void> {
    await this.init();
    const id = String(musicId);
    const data = await this.deps.library.getDownloadData(platform, id);
    if (!data) return;
    if (deleteFile) await this.removeOwnFile(data.path);
    await this.deps.library.removeFromDownloaded(platform, id);
    await this.deps.library.setDownloadData(platform, id, null);
    this.emit("removed", {
      id: "",
      platform,
      musicId: id,
      title: "",
      artist: "",
      album: "",
      quality: "standard",
      status: "completed",
      filePath: data.path,
      tempPath: null,
      totalBytes: 0,
      downloadedBytes: 0,
      mediaSource: null,
      musicItemRaw: null,
      error: null,
      createdAt: 0,
      updatedAt: 0,
    });
  }

  async pauseAll(): Promise<void> {
    await this.init();
    const ids = this.tasks()
      .filter((t) => t.status === "pending" || t.status === "downloading")
      .map((t) => t.id);
    await Promise.all(ids.map((id) => this.pauseTask(id)));
  }

  async resumeAll(): Promise<void> {
    await this.init();
    const ids = this.tasks()
      .filter((t) => t.status === "paused")
      .map((t) => t.id);
    await Promise.all(ids.map((id) => this.resumeTask(id)));
  }

  // ---- queries --------------------------------------------------------------

  async getAllTasks(): Promise<DownloadTask[]> {
    await this.init();
    return copy([...this.tasks()].sort((a, b) => b.createdAt - a.createdAt));
  }

  async getTasks(page: number, pageSize: number): Promise<{ data: DownloadTask[]; total: number }> {
    const all = await this.getAllTasks();
    const start = Math.max(0, (page - 1) * pageSize);
    return { data: all.slice(start, start + pageSize), total: all.length };
  }

  async getAllDownloaded(): Promise<DownloadedEntry[]> {
    return this.deps.library.getAllDownloaded();
  }
}
