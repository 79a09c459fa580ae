// The host's progress reports of running downloads: each updates its task's
// byte counts, and the pages hear them in batches, one every 200 ms at most.
import { ListenerSet } from "@/shared/infra/listeners";
import type { DownloadProgressBatch, DownloadProgressEntry, DownloadTask } from "../model/download-types";

const PROGRESS_BATCH_MS = 200;

export class DownloadProgress {
  private readonly cache = new Map<string, DownloadProgressEntry>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new ListenerSet<[DownloadProgressBatch]>("[download] progress listener error:");

  constructor(private readonly find: (id: string) => DownloadTask | undefined) {}

  onNativeProgress(payload: unknown): void {
    const p = payload as { taskId?: unknown; downloadedBytes?: unknown; totalBytes?: unknown; speed?: unknown } | null;
    if (!p || typeof p.taskId !== "string") return;
    const downloaded = typeof p.downloadedBytes === "number" ? p.downloadedBytes : 0;
    const total = typeof p.totalBytes === "number" ? p.totalBytes : null;
    const task = this.find(p.taskId);
    if (task) {
      task.downloadedBytes = downloaded;
      if (total !== null) task.totalBytes = total;
    }
    this.cache.set(p.taskId, {
      id: p.taskId,
      downloadedBytes: downloaded,
      totalBytes: total ?? 0,
      speed: typeof p.speed === "number" ? p.speed : 0,
    });
    if (this.timer === null) {
      this.timer = setTimeout(() => {
        this.timer = null;
        const batch = { tasks: [...this.cache.values()] };
        this.cache.clear();
        this.listeners.emit(batch);
      }, PROGRESS_BATCH_MS);
    }
  }

  onProgress(listener: (batch: DownloadProgressBatch) => void): () => void {
    return this.listeners.add(listener);
  }
}
