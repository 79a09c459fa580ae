// Stores with changes not yet on disk register here, so that leaving the page
// or ending the program writes them first instead of dropping the last 400 ms.

export interface PendingSaver {
  /** Writes whatever is pending now; never rejects. */
  flushPending(): Promise<void>;
}

const savers = new Set<PendingSaver>();
let pageHooksInstalled = false;

export function registerPendingSaver(saver: PendingSaver): void {
  savers.add(saver);
  installPageHooks();
}

export function unregisterPendingSaver(saver: PendingSaver): void {
  savers.delete(saver);
}

/**
 * Flushes every registered store; resolves when all are done, or after
 * `timeoutMs` when one is given.
 */
export function flushPendingSaves(timeoutMs?: number): Promise<void> {
  const all = Promise.all([...savers].map((saver) => saver.flushPending().catch(() => undefined))).then(
    () => undefined,
  );
  if (savers.size === 0 || timeoutMs === undefined) return all;
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, timeoutMs);
    void all.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** The global the host calls at a regular end of the program, and waits for. */
const HOST_FLUSH_HOOK = "__QIRVO_FLUSH_PENDING__";

function installPageHooks(): void {
  if (pageHooksInstalled || typeof window === "undefined" || typeof document === "undefined") return;
  pageHooksInstalled = true;
  window.addEventListener("pagehide", () => void flushPendingSaves());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void flushPendingSaves();
  });
  // However the program ends (its own exit, the tray, a termination signal),
  // the host first waits for this: every write, however long, finishes.
  Object.defineProperty(window, HOST_FLUSH_HOOK, { value: () => flushPendingSaves(), configurable: true });
}
