// "@infra/download-manager" on the window, installed with the library's
// objects, after the sheet and metadata ones. The manager loads its file on
// first use, so windows that never call it never read it.
import { putService } from "@/shared/services";
import { JsonFileStore } from "@/shared/store/json-file-store";
import { userDataPath } from "@/shared/store/file-routines";
import {
  DOWNLOAD_TASKS_FILE,
  DownloadManager,
  defaultDownloadTasksFile,
  type DownloadManagerDeps,
} from "./download-manager";
import type { DownloadTasksFile } from "../model/download-types";

export type DownloadManagerService = Pick<
  DownloadManager,
  | "addTask"
  | "addTasksBatch"
  | "pauseTask"
  | "resumeTask"
  | "retryTask"
  | "removeTask"
  | "removeDownload"
  | "pauseAll"
  | "resumeAll"
  | "getTasks"
  | "getAllTasks"
  | "getAllDownloaded"
  | "onProgress"
  | "onTaskEvent"
>;

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/download-manager": DownloadManagerService;
  }
}

export function createDownloadManagerService(manager: DownloadManager): DownloadManagerService {
  return {
    addTask: (args) => manager.addTask(args),
    addTasksBatch: (args) => manager.addTasksBatch(args),
    pauseTask: (id) => manager.pauseTask(id),
    resumeTask: (id) => manager.resumeTask(id),
    retryTask: (id) => manager.retryTask(id),
    removeTask: (id) => manager.removeTask(id),
    removeDownload: (platform, musicId, deleteFile) => manager.removeDownload(platform, musicId, deleteFile),
    pauseAll: () => manager.pauseAll(),
    resumeAll: () => manager.resumeAll(),
    getTasks: (page, pageSize) => manager.getTasks(page, pageSize),
    getAllTasks: () => manager.getAllTasks(),
    getAllDownloaded: () => manager.getAllDownloaded(),
    onProgress: (listener) => manager.onProgress(listener),
    onTaskEvent: (listener) => manager.onTaskEvent(listener),
  };
}

export function installDownloadManagerBridge(deps: DownloadManagerDeps): void {
  const store = new JsonFileStore<DownloadTasksFile>(() => userDataPath(DOWNLOAD_TASKS_FILE), defaultDownloadTasksFile);
  putService("@infra/download-manager", createDownloadManagerService(new DownloadManager(store, deps)));
}
