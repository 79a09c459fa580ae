// The radio directories' one way to the network: `radio_request` of the host
// (inside the desktop shell) or, where the caller allows it, the page's own
// fetch. Adds the caller's time-out and cancellation, checks the status and
// parses the JSON body.
import { invokeCommand } from "@/shared/infra/bridge";
import type { HttpResponse } from "@/shared/infra/command-records";
import { inDesktopShell } from "@/shared/infra/ipc";

export const MAX_RADIO_RESPONSE_BYTES = 1024 * 1024;

export interface RadioJsonResponse<T = unknown> {
  data: T;
  canCache: boolean;
}

export interface RadioJsonOptions {
  timeoutMs: number;
  signal?: AbortSignal;
  /** Allows the page's own fetch outside the desktop shell. */
  browser?: boolean;
}

export class RadioHttpError extends Error {
  readonly statusCode: number;
  constructor(statusCode: number) {
    super(`电台接口返回 HTTP ${statusCode}`);
    this.name = "RadioHttpError";
    this.statusCode = statusCode;
  }
}

/** What a response must not be cached under: no-cache (either header), no-store or must-revalidate (Cache-Control). */
export function canCache(headers: Iterable<[string, string]> | Record<string, string>): boolean {
  const entries = Symbol.iterator in headers ? [...(headers as Iterable<[string, string]>)] : Object.entries(headers);
  for (const [rawName, value] of entries) {
    const name = rawName.toLowerCase();
    if (name !== "cache-control" && name !== "pragma") continue;
    for (const directive of value.split(",")) {
      const key = directive.split("=")[0].trim().toLowerCase();
      if (key === "no-cache") return false;
      if (name === "cache-control" && (key === "no-store" || key === "must-revalidate")) return false;
    }
  }
  return true;
}

/** The transports, replaceable in tests. */
export interface RadioTransport {
  inShell(): boolean;
  invoke(url: string, timeoutMs: number): Promise<HttpResponse | null>;
  fetch: typeof fetch;
}

const shellTransport: RadioTransport = {
  inShell: inDesktopShell,
  invoke: (url, timeoutMs) => invokeCommand("radio_request", { url, timeoutMs }),
  fetch: (...args) => fetch(...args),
};

async function fetchRadio(fetcher: typeof fetch, url: string, signal: AbortSignal) {
  const response = await fetcher(url, {
    signal,
    credentials: "omit",
    redirect: "error",
    cache: "no-store",
    headers: { Accept: "application/json" },
  });
  if (!response.ok) throw new RadioHttpError(response.status);
  if (!response.body) throw new Error("电台响应为空");
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8", { fatal: true });
  let total = 0;
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > MAX_RADIO_RESPONSE_BYTES) {
      await reader.cancel().catch(() => {});
      throw new Error("电台响应超出容量");
    }
    text += decoder.decode(value, { stream: true });
  }
  text += decoder.decode();
  const headers: Record<string, string> = {};
  response.headers.forEach((value, name) => (headers[name] = value));
  return { statusCode: response.status, headers, body: text };
}

export function createRadioJsonRequest(transport: RadioTransport) {
  return async function request<T = unknown>(
    url: string,
    { timeoutMs, signal, browser = false }: RadioJsonOptions,
  ): Promise<RadioJsonResponse<T>> {
    if (signal?.aborted) throw signal.reason;
    const inner = new AbortController();
    const onAbort = () => inner.abort(signal?.reason);
    signal?.addEventListener("abort", onAbort, { once: true });
    const timer = setTimeout(() => inner.abort(new DOMException("电台请求超时", "TimeoutError")), timeoutMs);
    try {
      let answer: HttpResponse | null;
      if (transport.inShell()) {
        const aborted = new Promise<never>((_, reject) => {
          inner.signal.addEventListener("abort", () => reject(inner.signal.reason), { once: true });
        });
        // The host's request is not cancelled: it ends on its own time-out.
        answer = await Promise.race([transport.invoke(url, timeoutMs), aborted]);
      } else {
        if (!browser) throw new Error("国内电台需要桌面网络服务");
        answer = await fetchRadio(transport.fetch, url, inner.signal);
      }
      if (inner.signal.aborted) throw inner.signal.reason;
      if (!answer || typeof answer.statusCode !== "number" || typeof answer.body !== "string")
        throw new Error("电台接口响应无效");
      if (answer.statusCode < 200 || answer.statusCode > 299) throw new RadioHttpError(answer.statusCode);
      return { data: JSON.parse(answer.body) as T, canCache: canCache(answer.headers ?? {}) };
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    }
  };
}

/** One JSON request of a radio directory; see RadioJsonOptions. */
export const requestRadioJson = createRadioJsonRequest(shellTransport);
