// "@infra/download-manager": the download queue. It keeps the tasks in
// download-tasks.json, runs them first in first out with a bounded number at
// once, resolves each song's media source through the source scripts, has the
// host fetch it with `download_file`, checks that audio came, names the file,
// writes its tags and registers it in the library. This class puts the task
// list, the queue, the runs, the files and the progress together and offers
// the operations on tasks.
import { nanoid } from "nanoid";
import { subscribeEvent } from "@/shared/infra/bridge";
import type { MusicItem, Quality } from "@/shared/music/records";
import { joinPath } from "@/shared/path/paths";
import type { JsonFileStore } from "@/shared/store/json-file-store";
import type {
  DownloadedEntry,
  DownloadLibrary,
  DownloadPluginSource,
  DownloadProgressBatch,
  DownloadTask,
  DownloadTaskEvent,
  DownloadTasksFile,
} from "../model/download-types";
import { downloadFileName } from "../model/file-naming";
import { DownloadFiles } from "./download-files";
import { DownloadProgress } from "./download-progress";
import { DownloadQueue } from "./download-queue";
import { DownloadRunner } from "./download-run";
import { readSettings, type DownloadSettings } from "./download-settings";
import { copy, DownloadTasks } from "./download-tasks";

export { ENCRYPTED, NOT_AUDIO } from "./download-run";
export const DOWNLOAD_TASKS_FILE = "qirvo-player-data/download-tasks.json";
export const NO_FOLDER = "无法获取下载目录，请检查下载设置";
export const ALREADY_DOWNLOADED = "该歌曲已下载";
/** Begins the host's text for a connection that went silent; its bytes stay for a retry. */
const STALLED = "stalled:";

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

export class DownloadManager {
  private settings: DownloadSettings | null = null;
  private initialised: Promise<void> | null = null;
  private readonly now: () => number;
  private readonly tasks: DownloadTasks;
  private readonly files: DownloadFiles;
  private readonly progress: DownloadProgress;
  private readonly queue: DownloadQueue;

  constructor(
    private readonly store: JsonFileStore<DownloadTasksFile>,
    private readonly deps: DownloadManagerDeps,
  ) {
    this.now = deps.now ?? Date.now;
    const wait = deps.wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.tasks = new DownloadTasks(store, this.now);
    this.files = new DownloadFiles(() => this.settings?.path ?? "");
    this.progress = new DownloadProgress((id) => this.tasks.find(id));
    const runner = new DownloadRunner({
      tasks: this.tasks,
      files: this.files,
      library: deps.library,
      plugins: deps.plugins,
      whenQualityMissing: () => this.settings?.whenQualityMissing ?? "lower",
      enqueue: (id) => this.queue.enqueue(id),
      wait,
    });
    this.queue = new DownloadQueue({
      ready: () => this.init(),
      limit: () => this.settings?.concurrency ?? 5,
      isPending: (id) => this.tasks.find(id)?.status === "pending",
      run: (id, stale) => runner.run(id, stale),
    });
  }

  // ---- first use ----------------------------------------------------------

  private init(): Promise<void> {
    if (!this.initialised) {
      this.initialised = (async () => {
        await this.store.load();
        await this.refreshSettings();
        let changed = false;
        for (const task of this.tasks.all()) {
          if (task.status === "downloading" || task.status === "pending") {
            task.status = "paused";
            task.updatedAt = this.now();
            changed = true;
          }
        }
        if (changed) this.tasks.save();
        subscribeEvent("ovane-download-progress", (payload) => this.progress.onNativeProgress(payload));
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

  // ---- events -------------------------------------------------------------

  onProgress(listener: (batch: DownloadProgressBatch) => void): () => void {
    return this.progress.onProgress(listener);
  }

  onTaskEvent(listener: (event: DownloadTaskEvent) => void): () => void {
    return this.tasks.onEvent(listener);
  }

  // ---- adding -------------------------------------------------------------

  async addTask({ musicItem, quality }: { musicItem: MusicItem; quality?: Quality }): Promise<DownloadTask> {
    const settings = await this.refreshSettings();
    await this.init();
    const wanted: Quality = quality ?? settings.defaultQuality ?? "standard";
    const folder = this.files.downloadFolder();
    if (!folder) throw new Error(NO_FOLDER);
    const musicId = String(musicItem.id);
    const existing = this.tasks
      .all()
      .find((t) => t.platform === musicItem.platform && t.musicId === musicId && t.status !== "completed");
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
    this.tasks.add(task);
    this.queue.enqueue(id);
    this.tasks.emit("added", task);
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

  // ---- task operations ------------------------------------------------------

  async pauseTask(id: string): Promise<void> {
    await this.init();
    const task = this.tasks.find(id);
    if (!task || task.status === "paused") return;
    this.queue.withdraw(id);
    task.status = "paused";
    this.tasks.change(task, "status-changed");
    await this.queue.stopRun(id);
  }

  async resumeTask(id: string): Promise<void> {
    await this.init();
    const task = this.tasks.find(id);
    if (!task || task.status !== "paused") return;
    task.mediaSource = null;
    task.expiredRetry = false;
    task.status = "pending";
    task.error = null;
    this.tasks.save();
    this.queue.enqueue(id);
    this.tasks.change(task, "status-changed");
  }

  async retryTask(id: string): Promise<void> {
    await this.init();
    const task = this.tasks.find(id);
    if (!task || task.status !== "error") return;
    // A connection that went silent left good bytes behind: continue them.
    if (!task.error?.startsWith(STALLED)) {
      await this.files.removeOwnFile(task.tempPath);
      task.totalBytes = 0;
      task.downloadedBytes = 0;
    }
    task.mediaSource = null;
    task.status = "pending";
    task.error = null;
    task.expiredRetry = false;
    this.tasks.save();
    this.queue.enqueue(id);
    this.tasks.change(task, "status-changed");
  }

  async removeTask(id: string): Promise<void> {
    await this.init();
    this.queue.withdraw(id);
    await this.queue.stopRun(id);
    const task = this.tasks.find(id);
    if (!task) return;
    await this.files.removeOwnFile(task.tempPath);
    this.tasks.drop(id);
    this.tasks.emit("removed", task);
  }

  async removeDownload(platform: string, musicId: string, deleteFile = true): Promise<void> {
    await this.init();
    const id = String(musicId);
    const data = await this.deps.library.getDownloadData(platform, id);
    if (!data) return;
    if (deleteFile) await this.files.removeOwnFile(data.path);
    await this.deps.library.removeFromDownloaded(platform, id);
    await this.deps.library.setDownloadData(platform, id, null);
    this.tasks.emit("removed", {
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
    const ids = this.tasks
      .all()
      .filter((t) => t.status === "pending" || t.status === "downloading")
      .map((t) => t.id);
    await Promise.all(ids.map((id) => this.pauseTask(id)));
  }

  async resumeAll(): Promise<void> {
    await this.init();
    const ids = this.tasks
      .all()
      .filter((t) => t.status === "paused")
      .map((t) => t.id);
    await Promise.all(ids.map((id) => this.resumeTask(id)));
  }

  // ---- queries --------------------------------------------------------------

  async getAllTasks(): Promise<DownloadTask[]> {
    await this.init();
    return copy([...this.tasks.all()].sort((a, b) => b.createdAt - a.createdAt));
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
