// The failure record of every plugin call, script request and media-source
// request, and the rules that turn any error into one.

export const LX_FAILURE_CODES = [
  "timeout",
  "network",
  "tls",
  "redirect",
  "invalid-method",
  "invalid-url",
  "invalid-body",
  "invalid-request",
  "response-too-large",
  "client-unavailable",
  "request-limit",
  "cancelled",
  "worker-unavailable",
  "worker-stopped",
  "plugin-not-found",
  "script-error",
  "script-callback",
  "http-status",
  "invalid-response",
  "empty-response",
  "no-url",
  "unsupported-quality",
] as const;

export type LxFailureCode = (typeof LX_FAILURE_CODES)[number];

export const LX_FAILURE_CONTENTS = ["html", "json", "text", "binary", "empty"] as const;
export type LxFailureContent = (typeof LX_FAILURE_CONTENTS)[number];

export interface LxFailure {
  code: LxFailureCode;
  /** Integer 100–599, only for HTTP statuses. */
  status?: number;
  /** What the failing answer held. */
  content?: LxFailureContent;
}

const CODE_SET: ReadonlySet<string> = new Set(LX_FAILURE_CODES);
const CONTENT_SET: ReadonlySet<string> = new Set(LX_FAILURE_CONTENTS);

export function isLxFailureCode(value: unknown): value is LxFailureCode {
  return typeof value === "string" && CODE_SET.has(value);
}

/** The message an error of this failure carries when none was given. */
export function failureMessage(failure: LxFailure): string {
  return failure.code === "script-callback" ? "洛雪音源回调失败" : failure.code;
}

export class LxRuntimeError extends Error {
  readonly failure: LxFailure;
  constructor(failure: LxFailure, message?: string) {
    super(message ?? failureMessage(failure));
    this.name = "LxRuntimeError";
    this.failure = failure;
  }
}

export function lxError(code: LxFailureCode, extra: Omit<LxFailure, "code"> = {}, message?: string): LxRuntimeError {
  return new LxRuntimeError({ code, ...extra }, message);
}

function isLxRuntimeError(error: unknown): error is { failure: unknown } {
  return (
    error instanceof LxRuntimeError ||
    (typeof error === "object" &&
      error !== null &&
      (error as { name?: unknown }).name === "LxRuntimeError" &&
      "failure" in error)
  );
}

export function normalizeFailure(value: unknown): LxFailure | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Record<string, unknown>;
  if (!isLxFailureCode(v.code)) return undefined;
  const failure: LxFailure = { code: v.code };
  if (typeof v.status === "number" && Number.isInteger(v.status) && v.status >= 100 && v.status <= 599)
    failure.status = v.status;
  if (typeof v.content === "string" && CONTENT_SET.has(v.content)) failure.content = v.content as LxFailureContent;
  return failure;
}

const HTTP_STATUS_WORD = /http\s+([45]\d\d)(?!\w)/;

/** Turns any error into a failure record; the first rule that applies wins. */
export function classifyFailure(error: unknown, defaultCode: LxFailureCode = "script-error"): LxFailure {
  if (isLxRuntimeError(error)) return normalizeFailure(error.failure) ?? { code: defaultCode };
  let text: string;
  try {
    const raw = typeof error === "string" ? error : (error as { message?: unknown } | null)?.message;
    if (typeof raw !== "string") return { code: defaultCode };
    text = raw.slice(0, 512).toLowerCase();
  } catch {
    return { code: defaultCode };
  }
  if (isLxFailureCode(text)) return { code: text };
  const http = HTTP_STATUS_WORD.exec(text);
  if (http) {
    const before = http.index === 0 ? "" : text[http.index - 1];
    if (!/\w/.test(before)) return { code: "http-status", status: Number(http[1]) };
  }
  if (text.includes("timeout") || text.includes("timed out") || text.includes("超时")) return { code: "timeout" };
  if (text.includes("certificate") || text.includes("证书")) return { code: "tls" };
  if (text.includes("empty response") || text.includes("空响应")) return { code: "empty-response" };
  if (["not valid json", "unexpected token", "invalid json", "不是合法 json"].some((s) => text.includes(s))) {
    return { code: "invalid-response" };
  }
  if (
    text.includes("network") ||
    text.includes("fetch failed") ||
    /\bconnection\b/.test(text) ||
    text.includes("网络") ||
    text.includes("连接失败")
  ) {
    return { code: "network" };
  }
  return { code: defaultCode };
}

export function isTransientFailure(failure: LxFailure): boolean {
  return failure.code === "network" || (failure.code === "http-status" && (failure.status ?? 0) >= 500);
}

const TOKEN = /^[A-Za-z0-9`!#$%&'*+.^_|~-]+$/;
const KNOWN_METHODS = new Set([
  "GET",
  "HEAD",
  "POST",
  "PUT",
  "PATCH",
  "DELETE",
  "OPTIONS",
  "CONNECT",
  "TRACE",
  "QUERY",
]);

/** The request method as sent; throws `LxRuntimeError` "invalid-method". */
export function normalizeMethod(method: unknown): string {
  if (method === undefined || method === null) return "GET";
  if (typeof method !== "string" || !TOKEN.test(method)) throw lxError("invalid-method");
  const upper = method.toUpperCase();
  return KNOWN_METHODS.has(upper) ? upper : method;
}

export function clampTimeout(value: unknown, fallback: number, cap: number): number {
  if (typeof value === "number" && Number.isFinite(value) && value > 0) return Math.min(Math.ceil(value), cap);
  return fallback;
}

/** Settles as `operation` does, unless the time passes ("timeout") or `signal` aborts ("cancelled") first. */
export function withDeadline<T>(operation: Promise<T>, ms: number, signal?: AbortSignal): Promise<T> {
  if (signal?.aborted) {
    operation.catch(() => {});
    return Promise.reject(lxError("cancelled"));
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => finish(() => reject(lxError("cancelled")));
    const timer = setTimeout(() => finish(() => reject(lxError("timeout"))), Math.max(0, ms));
    let done = false;
    function finish(settle: () => void): void {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      settle();
    }
    signal?.addEventListener("abort", onAbort, { once: true });
    operation.then(
      (value) => finish(() => resolve(value)),
      (error) => finish(() => reject(error)),
    );
  });
}

export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw lxError("cancelled");
}

export interface PluginUpdateAlert {
  log: string;
  updateUrl?: string;
}

/** An http(s) address without credentials of at most 1,024 characters, else undefined. */
export function validUpdateUrl(value: unknown): string | undefined {
  if (typeof value !== "string" || value.length > 1024) return undefined;
  try {
    const url = new URL(value);
    if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
    if (url.username || url.password) return undefined;
    return value;
  } catch {
    return undefined;
  }
}

/** A valid update notice (log cut to 1,024 characters), else undefined. */
export function validateUpdateNotice(value: unknown): PluginUpdateAlert | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.log !== "string" || v.log.trim() === "") return undefined;
  const notice: PluginUpdateAlert = { log: v.log.slice(0, 1024) };
  const updateUrl = validUpdateUrl(v.updateUrl);
  if (updateUrl) notice.updateUrl = updateUrl;
  return notice;
}
