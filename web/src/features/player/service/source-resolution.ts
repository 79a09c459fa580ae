// How a playback task finds sources for an item: a station's stream; a
// song's downloaded file, the account's address, then its source script; the
// alternatives on other scripts and the one refresh of a failed link.
import {
  isSameSourcePlugin,
  LOCAL_PLATFORM,
  QUALITY_ORDER,
  type MusicItem,
  type Quality,
} from "@/shared/music/records";
import { PlaybackError } from "../audio/playback-types";
import type { TrackSource } from "./player-types";
import type { LxFailure, PlayerSeams, PluginSourceInfo } from "./player-seams";
import {
  ACCOUNT_LIMIT_MS,
  ALTERNATIVE_MATCH_MS,
  ALTERNATIVE_RESOLVE_MS,
  isCancellation,
  raceClock,
  remaining,
  withDeadline,
  type AlternativeJob,
  type DeadlineWindow,
} from "./source-race";

/** A failed lookup with its failure record (the plugin error model's shape). */
export class SourceLookupError extends Error {
  constructor(readonly failure: LxFailure) {
    super(failure.code);
    this.name = "LxRuntimeError";
  }
}

export type QualityPolicy = "higher" | "lower" | "skip";

export interface ResolutionContext {
  seams: PlayerSeams;
  /** `playMusic.whenQualityMissing`. */
  qualityPolicy(): QualityPolicy;
  currentQuality(): Quality;
  log(event: string, fields: Record<string, unknown>, level?: "info" | "warn" | "error"): void;
}

/** The failure record of any error of a lookup or a playback attempt. */
export function classifyFailure(context: ResolutionContext, error: unknown): LxFailure {
  if (error instanceof SourceLookupError) return error.failure;
  if (isCancellation(error)) return { code: "cancelled" };
  if (error instanceof PlaybackError && error.kind === "timeout") return { code: "timeout" };
  return context.seams.plugins?.classifyFailure(error) ?? { code: "script-error" };
}

/** "higher" only for the setting "higher"; "skip" orders like "lower" but takes no other quality. */
export function getQualityFallbackOrder(policy: QualityPolicy): "higher" | "lower" {
  return policy === "higher" ? "higher" : "lower";
}

export function qualityPolicyOf(value: unknown): QualityPolicy {
  return value === "higher" || value === "skip" ? value : "lower";
}

export interface ResolveOptions {
  explicitQuality?: boolean;
  onPluginAttempt?: (hash: string) => void;
}

/** A station's source: the first of its streams, held to public addresses. */
export async function resolveStationSource(context: ResolutionContext, item: MusicItem): Promise<TrackSource | null> {
  const streams = (await context.seams.radio?.resolveStationStreams(item)) ?? [];
  const first = streams[0];
  if (!first) return null;
  return {
    media: { url: first.url, isHls: first.isHls === true, publicOnly: true },
    music: item,
    provider: "radio",
  };
}

/** A song's source: its downloaded file, the account's address, then its script. */
export async function resolveSongSource(
  context: ResolutionContext,
  item: MusicItem,
  quality: Quality,
  w: DeadlineWindow,
  options: ResolveOptions = {},
): Promise<TrackSource | null> {
  const { seams } = context;
  const local = await tryLocalSource(context, item, options.explicitQuality ? quality : null);
  if (local) return { media: { url: local.url, quality: local.quality }, music: item, provider: "downloaded" };
  if (item.platform === "wy" && seams.account) {
    const account = seams.account;
    try {
      const found = await withDeadline(w, ACCOUNT_LIMIT_MS, (aw) =>
        account.getMusicUrl(String(item.id), quality, aw.signal),
      );
      if (found?.url) {
        return {
          media: {
            url: found.url,
            quality: found.quality ?? quality,
            headers: found.headers ?? null,
            publicOnly: true,
          },
          music: item,
          provider: "netease-account",
        };
      }
    } catch (error) {
      if (w.signal.aborted) throw error;
      context.log("resolve-account-failed", { failure: classifyFailure(context, error) }, "warn");
    }
  }
  const plugin = scriptFor(context, item.platform);
  if (!plugin) throw new SourceLookupError({ code: "plugin-not-found" });
  return resolvePluginSource(context, item, quality, plugin.hash, w, { onPluginAttempt: options.onPluginAttempt });
}

function mediaScripts(context: ResolutionContext): PluginSourceInfo[] {
  return context.seams.plugins?.getSortedSupportedPlugin("getMediaSource") ?? [];
}

/**
 * The script that resolves the platform's items: its own one, else the first
 * of the same catalogue. Local songs have only their own (built-in) source:
 * no other plugin is ever asked for them, whatever it declares.
 */
function scriptFor(context: ResolutionContext, platform: string): PluginSourceInfo | null {
  const own = context.seams.plugins?.getPluginByPlatform(platform) ?? null;
  const scripts = mediaScripts(context);
  const ownScript = scripts.find((s) => own && s.hash === own.hash) ?? null;
  if (platform === LOCAL_PLATFORM) return ownScript;
  return ownScript ?? scripts.find((s) => isSameSourcePlugin(platform, s, own)) ?? null;
}

export async function tryLocalSource(
  context: ResolutionContext,
  item: MusicItem,
  quality: Quality | null,
): Promise<{ url: string; quality: Quality } | null> {
  const { downloads, files } = context.seams;
  if (!downloads || !files) return null;
  const record = await downloads.isDownloaded(item);
  if (!record) return null;
  if (quality !== null && record.quality !== quality) return null;
  if (await files.isFile(record.path)) return { url: files.pathToAssetUrl(record.path), quality: record.quality };
  await downloads.removeDownload(item.platform, String(item.id), false).catch(() => {});
  return null;
}

/**
 * The built-in local files source (its hash is its platform's name; a script's
 * hash never is). Its addresses name files of this computer; every other
 * source's address comes from outside and is held to public addresses.
 */
function isBuiltInLocalSource(hash: string): boolean {
  return hash === LOCAL_PLATFORM;
}

export interface PluginResolveOptions {
  fixedQuality?: boolean;
  exactSource?: boolean;
  onPluginAttempt?: (hash: string) => void;
}

export async function resolvePluginSource(
  context: ResolutionContext,
  item: MusicItem,
  quality: Quality,
  hash: string,
  window: DeadlineWindow,
  options: PluginResolveOptions = {},
): Promise<TrackSource> {
  if (remaining(window) <= 0) throw new PlaybackError("timeout");
  const plugins = context.seams.plugins;
  if (!plugins) throw new SourceLookupError({ code: "plugin-not-found" });
  const policy = context.qualityPolicy();
  // "skip": the asked quality or nothing; the failure then follows the
  // play-error policy instead of quietly playing another quality.
  const strict = options.fixedQuality === true || policy === "skip";
  const startedAt = raceClock.now();
  let failure: LxFailure | null = null;
  let media: Awaited<ReturnType<typeof plugins.getMediaSource>> = null;
  try {
    media = await plugins.getMediaSource({
      hash,
      musicItem: item,
      quality,
      qualityOrder: strict ? [quality] : QUALITY_ORDER,
      qualityFallbackOrder: getQualityFallbackOrder(policy),
      retryTransient: options.fixedQuality !== true,
      exactSource: options.exactSource === true,
      budgetMs: remaining(window),
      signal: window.signal,
      onPluginAttempt: options.onPluginAttempt,
      onFailure: (f) => void (failure = f),
    });
  } catch (error) {
    failure = classifyFailure(context, error);
    if (isCancellation(error)) throw error;
  }
  if (media?.url && policy === "skip" && media.quality && media.quality !== quality) {
    failure = { code: "unsupported-quality" };
    media = null;
  }
  context.log("resolve-result", {
    hash,
    requestedQuality: quality,
    resolvedQuality: media?.quality ?? null,
    hasSource: !!media?.url,
    failure,
    elapsedMs: Math.round(raceClock.now() - startedAt),
  });
  if (!media?.url) throw new SourceLookupError(failure ?? { code: "no-url" });
  const { resolvedPluginHash, sourceMusic, ...rest } = media;
  const resolvedHash = resolvedPluginHash ?? hash;
  return {
    media: { ...rest, publicOnly: !isBuiltInLocalSource(resolvedHash) },
    music: sourceMusic ?? item,
    provider: "plugin",
    hash: resolvedHash,
  };
}

/** Jobs that look for the item on the other scripts, same catalogue first. */
export function alternativeSources(
  context: ResolutionContext,
  item: MusicItem,
  actionId: number,
  usable: (hash: string) => boolean,
): AlternativeJob[] {
  const plugins = context.seams.plugins;
  if (!plugins) return [];
  const own = plugins.getPluginByPlatform(item.platform);
  const candidates = mediaScripts(context)
    .filter((s) => s.platform !== LOCAL_PLATFORM && usable(s.hash))
    .map((s) => ({ script: s, sameCatalog: isSameSourcePlugin(item.platform, s, own) }))
    .filter(({ script, sameCatalog }) => {
      if (sameCatalog) return true;
      const searches = script.supportedMethod?.includes("search") ?? false;
      const types = script.supportedSearchType;
      return searches && (!types || types.length === 0 || types.includes("music"));
    });
  candidates.sort((a, b) => Number(b.sameCatalog) - Number(a.sameCatalog));
  return candidates.map(({ script, sameCatalog }) => async (window: DeadlineWindow): Promise<TrackSource | null> => {
    if (!usable(script.hash)) return null;
    const startedAt = raceClock.now();
    context.log("retry-start", { actionId, hash: script.hash, sameCatalog });
    try {
      const matched = sameCatalog
        ? item
        : await plugins.rematchOnSource(item, script, Math.min(ALTERNATIVE_MATCH_MS, remaining(window)), window.signal);
      if (!matched) {
        context.log("retry-no-match", { actionId, hash: script.hash });
        return null;
      }
      const source = await withDeadline(window, ALTERNATIVE_RESOLVE_MS, (w) =>
        resolvePluginSource(context, matched, "standard", script.hash, w, { exactSource: true }),
      );
      context.log("retry-source-ready", {
        actionId,
        hash: script.hash,
        elapsedMs: Math.round(raceClock.now() - startedAt),
      });
      return { ...source, alternate: true };
    } catch (error) {
      if (!window.signal.aborted) {
        const failure = classifyFailure(context, error);
        context.log(
          "retry-failed",
          { actionId, hash: script.hash, failure, elapsedMs: Math.round(raceClock.now() - startedAt) },
          "warn",
        );
      }
      return null;
    }
  });
}

/** A fresh link for a failed source from the same provider and script. */
export async function refreshTrackSource(
  context: ResolutionContext,
  source: TrackSource,
  window: DeadlineWindow,
  actionId: number,
): Promise<TrackSource | null> {
  if (source.provider === "downloaded" || source.provider === "radio" || source.music.platform === LOCAL_PLATFORM)
    return null;
  context.log("retry-refresh-source", { actionId, provider: source.provider, hash: source.hash ?? null });
  const quality = (source.media.quality as Quality | undefined) ?? context.currentQuality();
  if (source.provider === "netease-account") {
    const found = await context.seams.account?.getMusicUrl(String(source.music.id), quality, window.signal);
    return found?.url
      ? {
          ...source,
          media: { ...source.media, url: found.url, quality: found.quality ?? quality, headers: found.headers ?? null },
        }
      : null;
  }
  if (source.provider === "plugin" && source.hash) {
    const fresh = await resolvePluginSource(context, source.music, quality, source.hash, window, {
      fixedQuality: true,
      exactSource: true,
    });
    return { ...fresh, alternate: source.alternate };
  }
  return null;
}
