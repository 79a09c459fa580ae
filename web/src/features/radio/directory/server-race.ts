// Races the world directory's API servers: the first starts at once, a second
// joins after a hedge delay while the first is slow, and the first answer
// wins and cancels the rest, all within one time budget.
import { RADIO_BROWSER_API_SUFFIX } from "../model/hosts";

export class RadioBrowserError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RadioBrowserError";
  }
}

const MIN_LAUNCH_MS = 500;
const LABEL = /^[a-z0-9-]+$/;

/**
 * The https origin of an API server, or undefined: one label before the
 * directory's API suffix, no port, no user information, no path, query or
 * fragment. "https://" is assumed when no scheme is given.
 */
export function normalizeDirectoryServer(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  if (trimmed === "") return undefined;
  const text = trimmed.includes("://") ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== "https:" || url.port !== "" || url.username !== "" || url.password !== "") return undefined;
  if (url.search !== "" || url.hash !== "" || text.includes("#") || text.includes("?") || url.pathname !== "/")
    return undefined;
  const host = url.hostname;
  if (!host.endsWith(RADIO_BROWSER_API_SUFFIX)) return undefined;
  const label = host.slice(0, -RADIO_BROWSER_API_SUFFIX.length);
  return LABEL.test(label) ? url.origin : undefined;
}

export interface RaceOptions {
  signal?: AbortSignal;
  budgetMs?: number;
  hedgeMs?: number;
  now?: () => number;
}

/**
 * Runs `request` on the candidates, at most two at a time; resolves with the
 * first success and its base, or fails with the last error once nothing is
 * left or the budget is spent.
 */
export function raceDirectoryServers<T>(
  candidates: readonly string[],
  request: (base: string, timeoutMs: number, signal: AbortSignal) => Promise<T>,
  { signal, budgetMs = 5500, hedgeMs = 1300, now = Date.now }: RaceOptions = {},
): Promise<{ base: string; value: T }> {
  if (candidates.length === 0) return Promise.reject(new RadioBrowserError("没有可用的电台目录节点"));
  if (signal?.aborted) return Promise.reject(signal.reason);
  return new Promise((resolve, reject) => {
    const controller = new AbortController();
    const deadline = now() + budgetMs;
    let lastError: unknown = new RadioBrowserError("电台目录请求超时");
    let next = 0;
    let running = 0;
    let settled = false;
    let hedgeTimer: ReturnType<typeof setTimeout> | undefined;

    const finish = (settle: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(hedgeTimer);
      clearTimeout(budgetTimer);
      signal?.removeEventListener("abort", onAbort);
      controller.abort();
      settle();
    };
    const onAbort = () => finish(() => reject(signal?.reason));
    const budgetTimer = setTimeout(() => finish(() => reject(lastError)), budgetMs);
    signal?.addEventListener("abort", onAbort, { once: true });

    const launch = () => {
      clearTimeout(hedgeTimer);
      hedgeTimer = undefined;
      if (settled) return;
      const remaining = Math.floor(deadline - now());
      if (next >= candidates.length || remaining < MIN_LAUNCH_MS) {
        if (running === 0) finish(() => reject(lastError));
        return;
      }
      const base = candidates[next++];
      running += 1;
      let attempt: Promise<T>;
      try {
        attempt = request(base, remaining, controller.signal);
      } catch (error) {
        attempt = Promise.reject(error);
      }
      attempt.then(
        (value) => {
          running -= 1;
          finish(() => resolve({ base, value }));
        },
        (error: unknown) => {
          running -= 1;
          if (settled) return;
          lastError = error;
          launch();
        },
      );
      if (next < candidates.length && running < 2) hedgeTimer = setTimeout(launch, hedgeMs);
    };
    launch();
  });
}
