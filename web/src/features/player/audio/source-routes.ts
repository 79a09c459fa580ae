// Pure helpers of the audio engine: how a source URL and its headers become
// what the element or the HLS player loads, and how errors are described in
// the diagnostics log.
import type { MediaIssue, MediaSource } from "./playback-types";

/** Moves user name and password out of the URL into a Basic `Authorization` value. */
export function extractBasicAuth(url: string): { url: string; authorization: string | null } {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { url, authorization: null };
  }
  if (!parsed.username) return { url, authorization: null };
  const decode = (text: string) => {
    try {
      return decodeURIComponent(text);
    } catch {
      return text;
    }
  };
  const credentials = `${decode(parsed.username)}:${decode(parsed.password)}`;
  parsed.username = "";
  parsed.password = "";
  return { url: parsed.toString(), authorization: `Basic ${base64Utf8(credentials)}` };
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** The source's headers plus its user agent and a Basic header; null when empty. */
export function buildHeaders(media: MediaSource, authorization: string | null = null): Record<string, string> | null {
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(media.headers ?? {})) {
    if (typeof value === "string") headers[name] = value;
    else if (value != null) headers[name] = String(value);
  }
  if (media.userAgent) headers["User-Agent"] = media.userAgent;
  if (authorization) headers.Authorization = authorization;
  return Object.keys(headers).length > 0 ? headers : null;
}

export function isHls(media: Pick<MediaSource, "url" | "isHls">): boolean {
  if (media.isHls === true) return true;
  try {
    return new URL(media.url).pathname.toLowerCase().endsWith(".m3u8");
  } catch {
    return media.url.toLowerCase().includes(".m3u8");
  }
}

export type HlsRoute = "mse" | "native" | "unsupported";

export function chooseHlsRoute(options: {
  hlsSupported: boolean;
  hasHeaders: boolean;
  canPlayType: (type: string) => string;
}): HlsRoute {
  if (options.hlsSupported) return "mse";
  if (options.hasHeaders) return "unsupported";
  const native =
    options.canPlayType("application/vnd.apple.mpegurl") !== "" || options.canPlayType("application/x-mpegURL") !== "";
  return native ? "native" : "unsupported";
}

export type DiagnosticSource = { protocol: string; host?: string } | null;

export function diagnosticSourceOf(url: string | null | undefined): DiagnosticSource {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    if (parsed.protocol === "http:" || parsed.protocol === "https:")
      return { protocol: parsed.protocol, host: parsed.host };
    return { protocol: parsed.protocol };
  } catch {
    return { protocol: "unknown" };
  }
}

export interface DescribedError {
  category: "timeout" | "network" | "empty-source" | "unknown";
  name?: string;
  kind?: string;
  type?: string;
  details?: string;
  code?: number;
  status?: number;
  fatal?: boolean;
}

const SHORT_WORD = /^[\w-]{1,80}$/;

/** A compact, log-safe description of an error, issue or HLS error record. */
export function describeError(value: unknown): DescribedError {
  const record = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const message = (
    value instanceof Error
      ? value.message
      : typeof record.message === "string"
        ? record.message
        : typeof value === "string"
          ? value
          : ""
  ).toLowerCase();
  let category: DescribedError["category"] = "unknown";
  if (/timeout|timed out|超时/.test(message)) category = "timeout";
  else if (/network|fetch|connect|网络|连接/.test(message)) category = "network";
  else if (/no media source|empty|无.*源/.test(message)) category = "empty-source";

  const described: DescribedError = { category };
  for (const field of ["name", "kind", "type", "details"] as const) {
    const text = record[field];
    if (typeof text === "string" && SHORT_WORD.test(text)) described[field] = text;
  }
  if (typeof record.code === "number") described.code = record.code;
  const response = record.response as { code?: unknown } | undefined;
  if (typeof record.status === "number") described.status = record.status;
  else if (response && typeof response.code === "number") described.status = response.code;
  if (typeof record.fatal === "boolean") described.fatal = record.fatal;
  return described;
}

export function issueFromFetchStatus(status: number): MediaIssue {
  return { kind: "fetch-error", status, network: status >= 500 };
}
