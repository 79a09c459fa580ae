// The download tasks as download-tasks.json holds them, and the events that
// tell the pages of a task's change (each with a copy of the task).
import { ListenerSet } from "@/shared/infra/listeners";
import type { JsonFileStore } from "@/shared/store/json-file-store";
import type {
  DownloadTask,
  DownloadTaskEvent,
  DownloadTaskEventType,
  DownloadTasksFile,
} from "../model/download-types";

export function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export class DownloadTasks {
  private readonly listeners = new ListenerSet<[DownloadTaskEvent]>("[download] task event listener error:");

  constructor(
    private readonly store: JsonFileStore<DownloadTasksFile>,
    private readonly now: () => number,
  ) {}

  all(): DownloadTask[] {
    return this.store.get().tasks;
  }

  find(id: string): DownloadTask | undefined {
    return this.store.isLoaded ? this.all().find((t) => t.id === id) : undefined;
  }

  add(task: DownloadTask): void {
    this.all().push(task);
    this.store.scheduleSave();
  }

  /** Drops the task from the list (it finished, or the user removed it). */
  drop(id: string): void {
    this.store.get().tasks = this.all().filter((t) => t.id !== id);
    this.store.scheduleSave();
  }

  save(): void {
    this.store.scheduleSave();
  }

  onEvent(listener: (event: DownloadTaskEvent) => void): () => void {
    return this.listeners.add(listener);
  }

  emit(type: DownloadTaskEventType, task: DownloadTask): void {
    this.listeners.emit({ task: copy(task), type });
  }

  /** A task changed: it is stamped, saved and announced. */
  change(task: DownloadTask, type: DownloadTaskEventType): void {
    task.updatedAt = this.now();
    this.store.scheduleSave();
    this.emit(type, task);
  }
}
