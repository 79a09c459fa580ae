// The source check: does an installed source answer a well-known song with an
// address that serves audio? Search for a sample (or take the key's own),
// resolve it through `getMediaSource`, then probe the address.
import { classifyFailure, withDeadline, type LxFailure } from "../model/failure";
import type { MediaSource, MediaSourceRequest, PluginDelegate, PluginMethodCall } from "../model/types";
import type { MusicItem } from "@/shared/music/records";
import type { SourceAvailability } from "./client-types";

export const SOURCE_CHECK_BUDGET_MS = 30_000;
export const SEARCH_TIMEOUT_MS = 5_000;
export const PROBE_RESERVE_MS = 4_000;
export const PROBE_CAP_MS = 12_000;

/**
 * Sample songs by source key, with the ids each service needs. Keys without
 * a sample here are checked with the first result of a search for
 * `keyword` when their delegate can search.
 */
export const SOURCE_CHECK_SAMPLES: { keyword: string; songs: Readonly<Record<string, MusicItem>> } = {
  keyword: "周杰伦",
  songs: {
    wy: {
      platform: "wy",
      id: "186016",
      title: "晴天",
      artist: "周杰伦",
      album: "叶惠美",
      duration: 269,
      artwork: null,
    },
    kw: {
      platform: "kw",
      id: "228908",
      songmid: "228908",
      title: "晴天",
      artist: "周杰伦",
      album: "叶惠美",
      duration: 269,
      artwork: null,
    },
    tx: {
      platform: "tx",
      id: "0039MnYb0qxYhV",
      songmid: "0039MnYb0qxYhV",
      strMediaMid: "0039MnYb0qxYhV",
      title: "晴天",
      artist: "周杰伦",
      album: "叶惠美",
      duration: 269,
      artwork: null,
    },
  },
};

export interface ProbeAnswer {
  statusCode: number;
  contentType: string;
}

export interface SourceCheckDeps {
  delegate(hash: string): PluginDelegate | undefined;
  callPluginMethod(call: PluginMethodCall): Promise<unknown>;
  getMediaSource(request: MediaSourceRequest): Promise<MediaSource | null>;
  probe(url: string, headers: Record<string, string>, timeoutMs: number): Promise<ProbeAnswer | null>;
  warn(...args: unknown[]): void;
  /** The UI text of a key with its values. */
  text(key: string, values?: Record<string, unknown>): string;
  now(): number;
}

type Stage = "search" | "resolve" | "probe";

class CheckFailure {
  constructor(readonly failure: LxFailure) {}
}

export function sourceCheckMessage(failure: LxFailure, stage: Stage, text: SourceCheckDeps["text"]): string {
  switch (failure.code) {
    case "http-status":
      return failure.status !== undefined
        ? text("plugin.source_check_http_status", { status: failure.status })
        : text("plugin.source_check_failed");
    case "timeout":
      return text("plugin.source_check_timeout");
    case "tls":
      return text("plugin.source_check_certificate");
    case "network":
      return text("plugin.source_check_network");
    case "no-url":
      return text("plugin.source_check_no_url");
    case "unsupported-quality":
      return text("plugin.source_check_no_quality");
    case "response-too-large":
      return text("plugin.source_check_response_too_large");
    case "empty-response":
    case "invalid-response":
      return text(stage === "probe" ? "plugin.source_check_not_audio" : "plugin.source_check_invalid_response");
    case "script-callback":
    case "script-error":
      return text("plugin.source_check_script_error");
    default:
      return text("plugin.source_check_failed");
  }
}

function firstSample(answer: unknown): MusicItem | undefined {
  const list = Array.isArray(answer) ? answer : (answer as { data?: unknown } | null)?.data;
  if (!Array.isArray(list)) return undefined;
  return list.find(
    (e) => e && typeof e === "object" && (e as MusicItem).id !== undefined && (e as MusicItem).id !== "",
  ) as MusicItem | undefined;
}

export async function checkSourceAvailability(hash: string, deps: SourceCheckDeps): Promise<SourceAvailability> {
  const started = deps.now();
  const remaining = () => SOURCE_CHECK_BUDGET_MS - (deps.now() - started);
  let stage: Stage = "search";
  const done = (state: SourceAvailability["state"], message?: string): SourceAvailability => ({
    state,
    message,
    checkedAt: Date.now(),
  });
  try {
    const delegate = deps.delegate(hash);
    if (!delegate) return done("unavailable", "插件未加载");
    if (!delegate.supportedMethod.includes("getMediaSource")) return done("unsupported");

    let sample: MusicItem | undefined;
    let remembered: LxFailure | undefined;
    const types = delegate.supportedSearchType ?? [];
    if (delegate.supportedMethod.includes("search") && (types.length === 0 || types.includes("music"))) {
      try {
        const answer = await withDeadline(
          deps.callPluginMethod({
            hash,
            method: "search",
            args: [SOURCE_CHECK_SAMPLES.keyword, 1, "music"],
            timeoutMs: SEARCH_TIMEOUT_MS,
          }),
          SEARCH_TIMEOUT_MS,
        );
        sample = firstSample(answer);
      } catch (error) {
        remembered = classifyFailure(error);
      }
    }
    sample ??= SOURCE_CHECK_SAMPLES.songs[delegate.lxSourceKey ?? delegate.platform];
    if (!sample) {
      if (remembered) throw new CheckFailure(remembered);
      return done("unsupported");
    }

    stage = "resolve";
    const resolveTime = remaining() - PROBE_RESERVE_MS;
    if (resolveTime <= 0) throw new CheckFailure({ code: "timeout" });
    let resolveFailure: LxFailure | undefined;
    const source = await withDeadline(
      deps.getMediaSource({
        hash,
        musicItem: sample,
        quality: "standard",
        qualityOrder: ["low", "standard", "high", "super"],
        qualityFallbackOrder: "lower",
        budgetMs: resolveTime,
        exactSource: true,
        onFailure: (failure) => {
          resolveFailure = { code: failure.code, status: failure.status, content: failure.content };
        },
      }),
      Math.max(1, remaining()),
    );
    if (!source?.url) throw new CheckFailure(resolveFailure ?? { code: "no-url" });

    stage = "probe";
    const probeTime = Math.min(PROBE_CAP_MS, remaining());
    if (probeTime <= 0) throw new CheckFailure({ code: "timeout" });
    const headers: Record<string, string> = { ...(source.headers ?? {}) };
    if (source.userAgent) headers["user-agent"] = source.userAgent;
    const probe = await withDeadline(deps.probe(source.url, headers, probeTime), probeTime);
    if (!probe) throw new CheckFailure({ code: "invalid-response" });
    if (probe.statusCode !== 200 && probe.statusCode !== 206)
      throw new CheckFailure({ code: "http-status", status: probe.statusCode });
    const type = (probe.contentType ?? "").toLowerCase();
    if (
      type.startsWith("text/") ||
      type.startsWith("image/") ||
      type.includes("json") ||
      type.includes("xml") ||
      type.includes("html")
    ) {
      const content = type.includes("html") ? "html" : type.includes("json") ? "json" : "text";
      throw new CheckFailure({ code: "invalid-response", status: probe.statusCode, content });
    }
    return done("available");
  } catch (error) {
    const failure =
      error instanceof CheckFailure
        ? error.failure
        : classifyFailure(error, stage === "probe" ? "network" : "script-error");
    deps.warn("[lx-plugin]", {
      event: "source-check-failed",
      stage,
      hash,
      failure,
      elapsedMs: Math.round(deps.now() - started),
    });
    return done("unavailable", sourceCheckMessage(failure, stage, deps.text));
  }
}
