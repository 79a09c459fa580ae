// The queue: pending tasks run first in first out, a bounded number at once.
// Each task has a generation; pausing or removing it moves the generation on,
// which makes a run still under way stale, so it changes nothing more.
import { invokeCommand } from "@/shared/infra/bridge";

export interface QueueHost {
  /** Resolves once the tasks are loaded. */
  ready(): Promise<void>;
  /** How many tasks may run at once. */
  limit(): number;
  /** Whether the task is still there and pending. */
  isPending(id: string): boolean;
  /** Runs one task; `stale()` turns true once its run no longer counts. */
  run(id: string, stale: () => boolean): Promise<void>;
}

export class DownloadQueue {
  private readonly queue: string[] = [];
  private running = 0;
  private readonly generations = new Map<string, number>();
  private readonly runs = new Map<string, Promise<void>>();

  constructor(private readonly host: QueueHost) {}

  enqueue(id: string): void {
    if (!this.queue.includes(id)) this.queue.push(id);
    void this.pump();
  }

  /** Takes the task out of the queue and makes a run of it stale. */
  withdraw(id: string): void {
    this.generations.set(id, (this.generations.get(id) ?? 0) + 1);
    const at = this.queue.indexOf(id);
    if (at >= 0) this.queue.splice(at, 1);
  }

  /** Cancels the host's transfer of the task and waits for its run to end. */
  async stopRun(id: string): Promise<void> {
    try {
      await invokeCommand("download_cancel", { taskId: id });
    } catch {
      // nothing to cancel
    }
    const run = this.runs.get(id);
    if (run) await run.catch(() => undefined);
  }

  private async pump(): Promise<void> {
    await this.host.ready();
    const limit = this.host.limit();
    while (this.running < limit && this.queue.length > 0) {
      const id = this.queue.shift()!;
      if (!this.host.isPending(id)) continue;
      this.running += 1;
      const generation = this.generations.get(id) ?? 0;
      const stale = () => (this.generations.get(id) ?? 0) !== generation;
      const run = this.host
        .run(id, stale)
        .catch((error: unknown) => console.error("[download] run failed:", error))
        .finally(() => {
          this.running -= 1;
          if (this.runs.get(id) === run) this.runs.delete(id);
          void this.pump();
        });
      this.runs.set(id, run);
    }
  }
}
