// `getMediaSource`: a playable source for a song within a time budget, by
// source redirect, quality order and one retry of transient failures.
import { QUALITY_ORDER, type MusicItem, type Quality } from "@/shared/music/records";
import {
  classifyFailure,
  clampTimeout,
  isTransientFailure,
  throwIfAborted,
  withDeadline,
  type LxFailure,
} from "../model/failure";
import {
  LX_QUALITY_OF,
  type MediaSource,
  type MediaSourceRequest,
  type PluginDelegate,
  type PluginMeta,
  type PluginMethodCall,
} from "../model/types";

export const MEDIA_BUDGET_MS = 30_000;
export const ATTEMPT_CAP_MS = 20_000;
export const RETRY_PAUSE_MS = 150;
export const REMATCH_CAP_MS = 6_000;

/** The qualities to try, requested first, then by the fallback order, kept to `allowed`. */
export function buildQualityOrder(
  quality: Quality | string,
  allowed: readonly string[] | undefined,
  fallbackOrder?: string,
): string[] {
  const index = QUALITY_ORDER.indexOf(quality as Quality);
  let order: string[];
  if (index < 0) order = [quality];
  else {
    const above = QUALITY_ORDER.slice(index + 1);
    const below = QUALITY_ORDER.slice(0, index).reverse();
    order = [quality, ...(fallbackOrder === "higher" ? [...above, ...below] : [...below, ...above])];
  }
  return allowed ? order.filter((q) => allowed.includes(q)) : order;
}

/** Whether `candidate` serves the same catalogue as `platform` (whose own delegate is `own`). */
export function sameCatalog(platform: string, candidate: PluginDelegate, own: PluginDelegate | undefined): boolean {
  if (own?.lxSourceKey && candidate.lxSourceKey) return own.lxSourceKey === candidate.lxSourceKey;
  return candidate.platform === platform || candidate.lxSourceKey === platform;
}

/** What the walk needs of the plugin manager. */
export interface MediaSourceHost {
  ready(): Promise<void>;
  callPluginMethod(call: PluginMethodCall): Promise<unknown>;
  delegateByHash(hash: string): PluginDelegate | undefined;
  pluginMeta(hash: string): PluginMeta | undefined;
  findDelegateByPlatform(platform: string): PluginDelegate | undefined;
  /** Finds the song on another delegate's catalogue; null when none matches. */
  rematchOnSource?(
    item: MusicItem,
    target: PluginDelegate,
    timeoutMs: number,
    signal?: AbortSignal,
  ): Promise<MusicItem | null>;
  now?(): number;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface WalkResult {
  source: MediaSource | null;
  failure: LxFailure;
  attempts: number;
  failureQuality?: Quality;
  budgetExceeded: boolean;
}

const ENDING_CODES = new Set(["worker-unavailable", "worker-stopped", "plugin-not-found", "cancelled"]);

/** The quality walk on one delegate. */
export async function resolveMediaSourceWithFallback(
  host: MediaSourceHost,
  delegate: PluginDelegate,
  item: MusicItem,
  request: Pick<MediaSourceRequest, "quality" | "qualityOrder" | "qualityFallbackOrder" | "retryTransient" | "signal">,
  budgetMs: number,
): Promise<WalkResult> {
  const now = host.now ?? (() => performance.now());
  const signal = request.signal;
  throwIfAborted(signal);
  const budget = clampTimeout(budgetMs, MEDIA_BUDGET_MS, MEDIA_BUDGET_MS);
  const deadline = now() + budget;
  let order = buildQualityOrder(
    request.quality,
    request.qualityOrder ?? QUALITY_ORDER,
    request.qualityFallbackOrder,
  ) as Quality[];
  if (delegate.lxQualities) order = order.filter((q) => delegate.lxQualities!.includes(LX_QUALITY_OF[q]));
  let failure: LxFailure = { code: order.length === 0 ? "unsupported-quality" : "no-url" };
  let failureQuality: Quality | undefined;
  let attempts = 0;
  const replace = (next: LxFailure, quality: Quality) => {
    if (failure.status !== undefined && next.status === undefined) return;
    failure = next;
    failureQuality = quality;
  };
  walk: for (const quality of order) {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      if (attempt === 1) {
        if (deadline - now() <= RETRY_PAUSE_MS) continue walk;
        await sleep(RETRY_PAUSE_MS);
      }
      throwIfAborted(signal);
      const remaining = deadline - now();
      if (remaining <= 0) break walk;
      const perCall = Math.min(remaining, ATTEMPT_CAP_MS);
      attempts += 1;
      let answer: unknown;
      try {
        answer = await withDeadline(
          host.callPluginMethod({
            hash: delegate.hash,
            method: "getMediaSource",
            args: [item, quality],
            timeoutMs: perCall,
            signal,
          }),
          perCall,
          signal,
        );
        throwIfAborted(signal);
      } catch (error) {
        throwIfAborted(signal);
        const next = classifyFailure(error);
        replace(next, quality);
        if (ENDING_CODES.has(next.code)) break walk;
        if (request.retryTransient === false || !isTransientFailure(next)) continue walk;
        continue;
      }
      const source = answer as MediaSource | null;
      if (source && typeof source.url === "string" && source.url !== "" && now() <= deadline) {
        return {
          source: { ...source, quality: source.quality ?? quality },
          failure,
          attempts,
          failureQuality,
          budgetExceeded: false,
        };
      }
      if (failure.code === "no-url") failureQuality = quality;
      continue walk;
    }
  }
  const budgetExceeded = deadline - now() <= 0;
  if (budgetExceeded && failure.code === "no-url") failure = { code: "timeout" };
  return { source: null, failure, attempts, failureQuality, budgetExceeded };
}

/** The facade: rejects only when cancelled or when the outer deadline passes. */
export async function getMediaSource(host: MediaSourceHost, request: MediaSourceRequest): Promise<MediaSource | null> {
  const now = host.now ?? (() => performance.now());
  await host.ready();
  throwIfAborted(request.signal);
  const budget = clampTimeout(request.budgetMs, MEDIA_BUDGET_MS, MEDIA_BUDGET_MS);
  const deadline = now() + budget;
  const report = (result: Omit<WalkResult, "source">) => {
    try {
      request.onFailure?.({
        ...result.failure,
        attempts: result.attempts,
        failureQuality: result.failureQuality,
        ...(result.budgetExceeded ? { budgetExceeded: true } : {}),
      });
    } catch {
      /* a failing callback is ignored */
    }
  };

  const requested = host.delegateByHash(request.hash);
  if (!requested) {
    report({ failure: { code: "plugin-not-found" }, attempts: 0, budgetExceeded: false });
    return null;
  }
  let chosen = requested;
  let item = request.musicItem;
  let redirected = false;
  if (!request.exactSource) {
    const redirect = host.pluginMeta(requested.hash)?.sourceRedirectPlatform;
    const target = redirect ? host.findDelegateByPlatform(redirect) : undefined;
    const usable =
      target &&
      target.hash !== requested.hash &&
      host.pluginMeta(target.hash)?.enabled !== false &&
      target.supportedMethod.includes("getMediaSource");
    if (target && usable) {
      if (sameCatalog(item.platform, target, requested)) chosen = target;
      else if (host.rematchOnSource) {
        let found: MusicItem | null = null;
        try {
          found = await host.rematchOnSource(
            item,
            target,
            Math.min(REMATCH_CAP_MS, Math.max(0, deadline - now())),
            request.signal,
          );
        } catch {
          found = null;
        }
        throwIfAborted(request.signal);
        if (found) {
          chosen = target;
          item = found;
          redirected = true;
        }
      }
    }
  }
  try {
    request.onPluginAttempt?.(chosen.hash);
  } catch {
    /* ignored */
  }
  const remaining = Math.max(1, deadline - now());
  const walk = await withDeadline(
    resolveMediaSourceWithFallback(host, chosen, item, request, remaining),
    remaining,
    request.signal,
  );
  if (!walk.source) {
    report(walk);
    return null;
  }
  const source: MediaSource = { ...walk.source, resolvedPluginHash: chosen.hash };
  if (redirected) {
    source.sourcePlatform = chosen.platform;
    source.sourceMusic = item;
  }
  return source;
}
