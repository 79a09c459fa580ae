/**
 * Runs asynchronous store changes strictly one after another, in the order
 * they were asked for.
 *
 * The sheet client and the play queue change their in-memory view at once and
 * queue the matching store call here. When one call fails, every call still
 * waiting is dropped (it was built on top of the failed one) and the error
 * handler runs once; the owner then reloads from the store and reports, so a
 * failed edit is never lost without a word. The next `enqueue` starts afresh.
 */
export type MutationAction = () => Promise<unknown>;
export type MutationErrorHandler = (error: Error) => void | Promise<void>;

export class MutationQueue {
  private readonly pending: MutationAction[] = [];
  private running = false;
  private idleWaiters: Array<() => void> = [];
  private enqueuedCount = 0;

  constructor(private readonly onError: MutationErrorHandler) {}

  enqueue(action: MutationAction): void {
    this.enqueuedCount += 1;
    this.pending.push(action);
    if (!this.running) void this.flush();
  }

  /** Number of actions ever enqueued: whether a change was asked for since a reader looked. */
  get enqueued(): number {
    return this.enqueuedCount;
  }

  /** Number of actions not yet started. */
  get size(): number {
    return this.pending.length;
  }

  get isRunning(): boolean {
    return this.running;
  }

  /** Resolves once the queue has run dry (after any error handling). */
  whenIdle(): Promise<void> {
    if (!this.running) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  private async flush(): Promise<void> {
    this.running = true;
    try {
      for (;;) {
        const action = this.pending.shift();
        if (!action) break;
        try {
          await action();
        } catch (raw) {
          this.pending.length = 0;
          const error = raw instanceof Error ? raw : new Error(String(raw));
          try {
            await this.onError(error);
          } catch (handlerError) {
            console.error("[mutationQueue] error handler failed:", handlerError);
          }
          // Actions queued while the handler ran came after the failure and
          // belong to the reloaded state, so they still run.
        }
      }
    } finally {
      this.running = false;
      const waiters = this.idleWaiters;
      this.idleWaiters = [];
      for (const resolve of waiters) resolve();
    }
  }
}
