// The main window's download client: synchronous copies of what rendering
// asks for (the task list, the latest progress per task, which songs are
// downloaded and which have a task under way) over "@infra/download-manager",
// with change notifications for the hooks.
import { EventEmitter } from "eventemitter3";
import { musicItemKey } from "@/shared/music/records";
import type { DownloadManagerService } from "../service/download-bridge";
import type { DownloadProgressEntry, DownloadStatus, DownloadTask, DownloadTaskEvent } from "../model/download-types";

type SongRef = { platform: string; id: string | number } | null | undefined;
export interface DownloadedInfo {
  path: string;
  quality: string;
}
export interface ActiveTaskInfo {
  status: DownloadStatus;
  taskId: string;
}

type ClientEvent = "taskListChange" | "activeTaskChange" | "downloadChange";

const REFRESH_DELAY_MS = 300;

declare module "@/shared/services" {
  interface PageServiceMap {
    "download-client": DownloadManagerClient;
  }
}

export class DownloadManagerClient {
  private tasks: DownloadTask[] = [];
  private readonly progress = new Map<string, DownloadProgressEntry>();
  private readonly downloaded = new Map<string, DownloadedInfo>();
  private readonly active = new Map<string, ActiveTaskInfo>();
  private taskListVersion = 0;
  private activeVersion = 0;
  private readonly events = new EventEmitter<ClientEvent>();
  private unsubscribes: Array<() => void> = [];
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private setupPromise: Promise<void> | null = null;

  readonly addTask: DownloadManagerService["addTask"];
  readonly addTasksBatch: DownloadManagerService["addTasksBatch"];
  readonly pauseTask: DownloadManagerService["pauseTask"];
  readonly resumeTask: DownloadManagerService["resumeTask"];
  readonly removeTask: DownloadManagerService["removeTask"];
  readonly removeDownload: DownloadManagerService["removeDownload"];
  readonly retryTask: DownloadManagerService["retryTask"];
  readonly pauseAll: DownloadManagerService["pauseAll"];
  readonly resumeAll: DownloadManagerService["resumeAll"];

  constructor(private readonly manager: DownloadManagerService) {
    this.addTask = (args) => manager.addTask(args);
    this.addTasksBatch = (args) => manager.addTasksBatch(args);
    this.pauseTask = (id) => manager.pauseTask(id);
    this.resumeTask = (id) => manager.resumeTask(id);
    this.removeTask = (id) => manager.removeTask(id);
    this.removeDownload = (platform, musicId, deleteFile) => manager.removeDownload(platform, musicId, deleteFile);
    this.retryTask = (id) => manager.retryTask(id);
    this.pauseAll = () => manager.pauseAll();
    this.resumeAll = () => manager.resumeAll();
  }

  setup(): Promise<void> {
    if (!this.setupPromise) this.setupPromise = this.load();
    return this.setupPromise;
  }

  private async load(): Promise<void> {
    this.replaceTasks(await this.manager.getAllTasks());
    for (const task of this.tasks) {
      if (task.status !== "completed")
        this.active.set(musicItemKey(task.platform, task.musicId), { status: task.status, taskId: task.id });
    }
    for (const entry of await this.manager.getAllDownloaded()) {
      this.downloaded.set(musicItemKey(entry.platform, entry.musicId), { path: entry.path, quality: entry.quality });
    }
    this.unsubscribes.push(
      this.manager.onProgress((batch) => {
        for (const entry of batch.tasks) this.progress.set(entry.id, entry);
        this.taskListVersion += 1;
        this.events.emit("taskListChange");
      }),
      this.manager.onTaskEvent((event) => this.onTaskEvent(event)),
    );
    this.activeVersion += 1;
    this.events.emit("activeTaskChange");
    this.events.emit("downloadChange");
  }

  private onTaskEvent({ task, type }: DownloadTaskEvent): void {
    const key = musicItemKey(task.platform, task.musicId);
    const gone = type === "completed" || type === "removed";
    if (gone) this.active.delete(key);
    else this.active.set(key, { status: task.status, taskId: task.id });
    this.activeVersion += 1;
    this.events.emit("activeTaskChange");
    if (type === "completed" && task.filePath) {
      this.downloaded.set(key, { path: task.filePath, quality: task.quality });
      this.events.emit("downloadChange");
    }
    if (type === "removed" && this.downloaded.has(key)) {
      this.downloaded.delete(key);
      this.events.emit("downloadChange");
    }
    if (gone) this.progress.delete(task.id);
    this.scheduleRefresh();
  }

  private scheduleRefresh(): void {
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      this.manager.getAllTasks().then(
        (tasks) => this.replaceTasks(tasks),
        (error: unknown) => console.error("[downloadManager] refresh failed:", error),
      );
    }, REFRESH_DELAY_MS);
  }

  private replaceTasks(tasks: DownloadTask[]): void {
    this.tasks = tasks;
    this.taskListVersion += 1;
    this.events.emit("taskListChange");
  }

  getTasks(): DownloadTask[] {
    return this.tasks;
  }
  getTotalCount(): number {
    return this.tasks.length;
  }
  getProgress(taskId: string): DownloadProgressEntry | undefined {
    return this.progress.get(taskId);
  }
  isDownloaded(song: SongRef): DownloadedInfo | null {
    return song ? this.getDownloadedByKey(musicItemKey(song.platform, String(song.id))) : null;
  }
  getDownloadedByKey(key: string): DownloadedInfo | null {
    return this.downloaded.get(key) ?? null;
  }
  getActiveTaskStatus(key: string): ActiveTaskInfo | null {
    return this.active.get(key) ?? null;
  }
  retryByMusicItem(song: SongRef): void {
    if (!song) return;
    const active = this.active.get(musicItemKey(song.platform, String(song.id)));
    if (active?.status === "error") void this.retryTask(active.taskId);
  }

  getTaskListSnapshot = (): number => this.taskListVersion;
  getActiveTaskSnapshot = (): number => this.activeVersion;

  subscribeTaskListChange = (listener: () => void): (() => void) => this.on("taskListChange", listener);
  subscribeActiveTaskChange = (listener: () => void): (() => void) => this.on("activeTaskChange", listener);
  subscribeDownloadChange = (listener: () => void): (() => void) => this.on("downloadChange", listener);

  private on(event: ClientEvent, listener: () => void): () => void {
    this.events.on(event, listener);
    return () => {
      this.events.off(event, listener);
    };
  }

  dispose(): void {
    for (const unsubscribe of this.unsubscribes) unsubscribe();
    this.unsubscribes = [];
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.events.removeAllListeners();
    this.progress.clear();
    this.downloaded.clear();
    this.active.clear();
    this.tasks = [];
  }
}
