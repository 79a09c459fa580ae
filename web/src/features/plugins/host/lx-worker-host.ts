// The page's half of one source script's sandbox: starts the script's worker,
// loads the script, turns method calls into messages with time-outs and
// cancellation, and relays the script's HTTP requests to the host's
// `http_request` under the public-target policy. Every message from the
// worker is checked before anything acts on it.
import { invokeCommand } from "@/shared/infra/bridge";
import { inDesktopShell } from "@/shared/infra/ipc";
import { nextRequestId } from "@/shared/infra/request-id";
import {
  classifyFailure,
  clampTimeout,
  failureMessage,
  LxRuntimeError,
  lxError,
  normalizeFailure,
  normalizeMethod,
  type LxFailure,
  type LxFailureCode,
  type PluginUpdateAlert,
} from "../model/failure";
import {
  answerWithinLimits,
  parseWorkerMessage,
  type LxHttpRequest,
  type LxWorkerMessage,
  type PlainDelegate,
} from "../model/protocol";
import type { LxWorkerLink, LxWorkerStarter } from "../worker/sandbox-frame";
import { configForKeys, parseHelperConfig } from "../worker/catalogue/helper-config";

export const INIT_TIMEOUT_MS = 20_000;
export const HOST_REQUEST_LIMIT = 32;
const RELAY_CAP_MS = 30_000;
const RELAY_DEFAULT_MS = 15_000;
const DIAGNOSTIC_WINDOW_MS = 60_000;
const DIAGNOSTIC_LIMIT = 48;
/**
 * How a loaded worker is watched. It is probed on a schedule (and at once
 * after a call ran out of time): a probe unanswered in time means its script
 * holds the thread (an endless loop, a microtask chain, WebAssembly) and the
 * worker is ended. Each answer also reports how much of a short sample the
 * worker's event loop was held up; a worker that stays busy for that share of
 * several samples in a row while no call of it runs spins on its own (a busy
 * interval) and is ended too.
 */
export interface LivenessLimits {
  probeEveryMs: number;
  answerWithinMs: number;
  sampleMs: number;
  busyShare: number;
  busySamples: number;
}

export const LIVENESS_LIMITS: LivenessLimits = {
  probeEveryMs: 4_000,
  answerWithinMs: 5_000,
  sampleMs: 1_000,
  busyShare: 0.4,
  busySamples: 3,
};
/** A probe unanswered this long marks its worker as busy. */
const STALLED_PROBE_MS = 500;
/** After a call's time ran out, how long the worker has to show it is alive. */
export const LIVENESS_TIMEOUT_MS = LIVENESS_LIMITS.answerWithinMs;

export function callTimeoutFor(method: string, sourceKey: string | undefined): number {
  if (method === "getMediaSource") return 20_000;
  if (method === "importMusicSheet" || method === "getMusicSheetInfo" || (method === "search" && sourceKey === "qs"))
    return 120_000;
  return 30_000;
}

export interface PluginDiagnostic {
  event: string;
  level: "debug" | "info" | "warn" | "error";
  failure?: LxFailure;
}

export interface LxHostHooks {
  onDiagnostic?(record: PluginDiagnostic): void;
  onUpdateAlert?(): void;
}

/** The host's relay commands; the desktop shell's by default. */
export interface RelayCommands {
  available(): boolean;
  httpRequest(args: {
    url: string;
    requestId: string;
    options: Record<string, unknown>;
    publicOnly: true;
  }): Promise<unknown>;
  cancelHttpRequest(requestId: string): Promise<unknown>;
}

export const shellRelay: RelayCommands = {
  available: inDesktopShell,
  httpRequest: (args) => invokeCommand("http_request", args),
  cancelHttpRequest: (requestId) => invokeCommand("cancel_http_request", { requestId }),
};

interface Waiter {
  dispose(): void;
  resolve(message: LxWorkerMessage): void;
  reject(error: unknown): void;
  deadline: number;
  /** The method called; empty for loading. */
  method: string;
  allowBuiltinMessage: boolean;
}

interface RelayedRequest {
  nativeId: string;
  callId?: string;
}

let hostCounter = 0;

const PASS_THROUGH = /^(汽水搜索|QQ (音乐)?歌单|QQ音乐歌单|(酷我|酷狗|网易云)音乐歌单)/;

export interface LxWorkerHostOptions {
  start: LxWorkerStarter;
  hooks?: LxHostHooks;
  relay?: RelayCommands;
  /** The `plugin.helperConfig` setting; its values go only to the keys the script declares. */
  helperConfig?: () => Promise<unknown>;
  liveness?: Partial<LivenessLimits>;
}

export class LxWorkerHost {
  readonly hostId = "lx_" + ++hostCounter;
  private readonly link: LxWorkerLink;
  private readonly hooks: LxHostHooks;
  private readonly relay: RelayCommands;
  private readonly helperConfig: () => Promise<unknown>;
  private stopped = false;
  private stopCode: LxFailureCode = "worker-stopped";
  private seq = 0;
  private readonly waiters = new Map<string, Waiter>();
  private readonly requests = new Map<string, RelayedRequest>();
  private delegates: PlainDelegate[] = [];
  private diagnosticWindow = -Infinity;
  private diagnosticCount = 0;
  private updateAlert: PluginUpdateAlert | undefined;
  private updateDelivered = false;
  private readonly liveness: LivenessLimits;
  private livenessProbe:
    { nonce: string; timer: ReturnType<typeof setTimeout>; idle: boolean; sentAt: number } | undefined;
  private probeTimer: ReturnType<typeof setTimeout> | undefined;
  /** A call was made or pending since the last probe. */
  private callActivity = false;
  private busyStrikes = 0;
  private lastBusyShare = 0;

  constructor(options: LxWorkerHostOptions) {
    this.hooks = options.hooks ?? {};
    this.relay = options.relay ?? shellRelay;
    this.helperConfig = options.helperConfig ?? (async () => undefined);
    this.liveness = { ...LIVENESS_LIMITS, ...options.liveness };
    this.link = options.start();
    this.link.onMessage = (data) => this.handleMessage(data);
    this.link.onError = () => {
      if (this.stopped) return;
      this.diagnose({ event: "worker-error", level: "error", failure: { code: "worker-unavailable" } });
      this.terminate("worker-unavailable");
    };
  }

  get isStopped(): boolean {
    return this.stopped;
  }

  getDelegates(): PlainDelegate[] {
    return this.delegates;
  }

  async initialize(code: string, sourceName = ""): Promise<PlainDelegate[]> {
    const id = "init_" + ++this.seq;
    const answer = await this.request(
      { type: "init_plugin", id, code, sourceName },
      id,
      INIT_TIMEOUT_MS,
      undefined,
      "",
    );
    if (answer.type !== "init_success") throw lxError("invalid-response");
    this.delegates = answer.delegates;
    const keys = answer.delegates.map((d) => d.lxSourceKey).filter((k): k is string => typeof k === "string");
    const config = configForKeys(parseHelperConfig(await this.helperConfig().catch(() => undefined)), keys);
    if (Object.keys(config).length > 0) {
      const configured = "init_" + ++this.seq;
      const again = await this.request(
        { type: "configure_helpers", id: configured, config },
        configured,
        INIT_TIMEOUT_MS,
        undefined,
        "",
      );
      if (again.type !== "init_success") throw lxError("invalid-response");
      this.delegates = again.delegates;
    }
    this.scheduleProbe();
    return this.delegates;
  }

  async callMethod(
    platform: string,
    method: string,
    args: unknown[],
    timeoutMs?: number,
    signal?: AbortSignal,
  ): Promise<unknown> {
    const sourceKey = this.delegates.find((d) => d.platform === platform)?.lxSourceKey;
    const fallback = callTimeoutFor(method, sourceKey);
    const timeout = clampTimeout(timeoutMs, fallback, fallback);
    const id = "call_" + ++this.seq;
    const answer = await this.request(
      { type: "call_method", id, platform, method, args, timeoutMs: timeout },
      id,
      timeout,
      signal,
      method,
    );
    return answer.type === "call_success" ? answer.result : undefined;
  }

  takeUpdateAlert(): PluginUpdateAlert | undefined {
    if (!this.updateAlert || this.updateDelivered) return undefined;
    this.updateDelivered = true;
    return this.updateAlert;
  }

  terminate(code: LxFailureCode = "worker-stopped"): void {
    if (this.stopped) return;
    this.stopped = true;
    this.stopCode = code;
    if (this.livenessProbe) clearTimeout(this.livenessProbe.timer);
    clearTimeout(this.probeTimer);
    for (const [id, waiter] of [...this.waiters]) {
      this.waiters.delete(id);
      waiter.dispose();
      waiter.reject(lxError(code));
    }
    for (const reqId of [...this.requests.keys()]) this.cancelHttp(reqId);
    this.link.terminate();
  }

  // ---- calls -----------------------------------------------------------------

  private request(
    message: Record<string, unknown>,
    id: string,
    timeout: number,
    signal: AbortSignal | undefined,
    method: string,
  ): Promise<LxWorkerMessage> {
    if (this.stopped) return Promise.reject(lxError(this.stopCode));
    if (signal?.aborted) return Promise.reject(lxError("cancelled"));
    this.callActivity = true;
    return new Promise<LxWorkerMessage>((resolve, reject) => {
      const giveUp = (code: "timeout" | "cancelled") => {
        if (this.waiters.get(id) !== waiter) return;
        this.waiters.delete(id);
        waiter.dispose();
        this.cancelCallRequests(id);
        reject(lxError(code));
        if (!this.stopped) {
          try {
            this.link.post({ type: "cancel_call", id });
          } catch {
            /* ignored */
          }
          if (code === "timeout") this.probeLiveness();
        }
      };
      const timer = setTimeout(() => giveUp("timeout"), timeout);
      const onAbort = () => giveUp("cancelled");
      signal?.addEventListener("abort", onAbort, { once: true });
      const waiter: Waiter = {
        dispose: () => {
          clearTimeout(timer);
          signal?.removeEventListener("abort", onAbort);
        },
        resolve,
        reject,
        deadline: performance.now() + timeout,
        method,
        allowBuiltinMessage: method !== "" && method !== "getMediaSource",
      };
      this.waiters.set(id, waiter);
      try {
        this.link.post(message);
      } catch {
        this.waiters.delete(id);
        waiter.dispose();
        reject(lxError("invalid-request"));
      }
    });
  }

  private scheduleProbe(): void {
    if (this.stopped) return;
    clearTimeout(this.probeTimer);
    this.probeTimer = setTimeout(() => {
      this.probeLiveness();
      this.scheduleProbe();
    }, this.liveness.probeEveryMs);
  }

  // The worker must answer a ping in time, else its script holds the thread
  // and the worker is ended. The answer reports the sample the previous
  // ping started; whether that time was idle is known here, not there.
  private probeLiveness(): void {
    if (this.livenessProbe || this.stopped) return;
    const idle = !this.callActivity && this.waiters.size === 0;
    this.callActivity = this.waiters.size > 0;
    const nonce = "p" + Date.now().toString(36) + Math.random().toString(36).slice(2);
    const timer = setTimeout(() => {
      this.livenessProbe = undefined;
      this.endWorker("worker-unresponsive");
    }, this.liveness.answerWithinMs);
    this.livenessProbe = { nonce, timer, idle, sentAt: performance.now() };
    try {
      this.link.post({ type: "ping", nonce, sampleMs: this.liveness.sampleMs });
    } catch {
      /* the timer decides */
    }
  }

  private onPong(data: { nonce?: unknown; busyMs?: unknown; sampleMs?: unknown }): void {
    const probe = this.livenessProbe;
    if (!probe || data.nonce !== probe.nonce) return;
    clearTimeout(probe.timer);
    this.livenessProbe = undefined;
    const busy = typeof data.busyMs === "number" ? data.busyMs : 0;
    const sample = typeof data.sampleMs === "number" ? data.sampleMs : 0;
    if (!(sample > 0)) return;
    this.lastBusyShare = busy / sample;
    if (probe.idle && busy >= sample * this.liveness.busyShare) this.busyStrikes += 1;
    else this.busyStrikes = 0;
    if (this.busyStrikes >= this.liveness.busySamples) this.endWorker("worker-busy");
  }

  /**
   * The share of its last sample the worker's thread was busy (0 before
   * any); 1 while a probe has gone unanswered for a while (its script holds
   * the thread).
   */
  get busyShare(): number {
    if (this.livenessProbe && performance.now() - this.livenessProbe.sentAt > STALLED_PROBE_MS) return 1;
    return this.lastBusyShare;
  }

  /** Ends the worker for the scripts' memory bound. */
  endOverMemory(): void {
    this.endWorker("memory-limit");
  }

  private endWorker(event: "worker-unresponsive" | "worker-busy" | "memory-limit"): void {
    if (this.stopped) return;
    this.diagnose({ event, level: "error", failure: { code: "worker-unavailable" } });
    this.terminate("worker-unavailable");
  }

  // ---- worker messages -----------------------------------------------------------

  private handleMessage(data: unknown): void {
    if (this.stopped) return;
    if (data && typeof data === "object" && (data as { type?: unknown }).type === "pong") {
      this.onPong(data as Record<string, unknown>);
      return;
    }
    const message = parseWorkerMessage(data);
    if (!message) return;
    switch (message.type) {
      case "host_request":
        this.forwardHttp(message.payload, message.reqId, message.id);
        return;
      case "cancel_host_request":
        this.cancelHttp(message.reqId);
        return;
      case "script_console": {
        const level =
          message.level === "debug" || message.level === "warn" || message.level === "error" ? message.level : "info";
        this.diagnose({ event: "script-console", level, failure: message.failure });
        return;
      }
      case "callback_diagnostic":
        this.diagnose({ event: "callback-failed", level: "warn", failure: { code: "script-callback" } });
        return;
      case "http_diagnostic":
        if (message.failure) this.diagnose({ event: "http-failed", level: "warn", failure: message.failure });
        return;
      case "update_alert":
        if (this.updateAlert) return;
        this.updateAlert = message.notice;
        try {
          this.hooks.onUpdateAlert?.();
        } catch {
          /* ignored */
        }
        return;
      case "init_success":
      case "init_error":
      case "call_success":
      case "call_error": {
        const waiter = this.waiters.get(message.id);
        if (!waiter) return;
        this.waiters.delete(message.id);
        waiter.dispose();
        this.cancelCallRequests(message.id);
        if (message.type === "call_success" && !answerWithinLimits(waiter.method, message.result)) {
          // Too large an answer fails its call; nothing of it goes further.
          this.diagnose({ event: "answer-too-large", level: "warn", failure: { code: "response-too-large" } });
          waiter.reject(lxError("response-too-large"));
          return;
        }
        if (message.type === "init_success" || message.type === "call_success") {
          waiter.resolve(message);
          return;
        }
        const failure = normalizeFailure(message.failure) ?? { code: "script-error" };
        let text = failureMessage(failure);
        if (waiter.allowBuiltinMessage && PASS_THROUGH.test(message.error)) text = message.error.slice(0, 160);
        waiter.reject(new LxRuntimeError(failure, text));
        return;
      }
    }
  }

  private diagnose(record: PluginDiagnostic): void {
    const now = performance.now();
    if (now - this.diagnosticWindow >= DIAGNOSTIC_WINDOW_MS) {
      this.diagnosticWindow = now;
      this.diagnosticCount = 0;
    }
    if (this.diagnosticCount >= DIAGNOSTIC_LIMIT) return;
    this.diagnosticCount += 1;
    try {
      this.hooks.onDiagnostic?.(record);
    } catch {
      /* ignored */
    }
  }

  // ---- the relay -------------------------------------------------------------------

  private answer(reqId: string, body: { result?: unknown; error?: LxFailure }): void {
    if (this.stopped) return;
    try {
      this.link.post({ type: "host_response", reqId, ...body });
    } catch {
      /* the worker is gone */
    }
  }

  private forwardHttp(payload: LxHttpRequest, reqId: string, callId: string | undefined): void {
    if (this.requests.has(reqId)) return;
    const waiter = callId ? this.waiters.get(callId) : undefined;
    const remaining = waiter ? Math.min(RELAY_CAP_MS, waiter.deadline - performance.now()) : RELAY_CAP_MS;
    if (callId && !waiter) return this.answer(reqId, { error: { code: "cancelled" } });
    if (remaining <= 0) return this.answer(reqId, { error: { code: "timeout" } });
    if (typeof payload.url !== "string" || payload.url === "")
      return this.answer(reqId, { error: { code: "invalid-request" } });
    if (this.requests.size >= HOST_REQUEST_LIMIT) return this.answer(reqId, { error: { code: "request-limit" } });
    if (!this.relay.available()) return this.answer(reqId, { error: { code: "worker-unavailable" } });
    let method: string;
    try {
      method = normalizeMethod(payload.method);
    } catch (error) {
      return this.answer(reqId, { error: classifyFailure(error) });
    }
    const nativeId = nextRequestId() + "_" + this.hostId + "_" + reqId;
    const record: RelayedRequest = { nativeId, callId };
    this.requests.set(reqId, record);
    const { url, timeout, ...rest } = payload;
    const options: Record<string, unknown> = {
      ...rest,
      method,
      timeout: clampTimeout(timeout, Math.min(remaining, RELAY_DEFAULT_MS), Math.ceil(remaining)),
    };
    const responseType = payload.responseType;
    this.relay.httpRequest({ url, requestId: nativeId, options, publicOnly: true }).then(
      (reply) => {
        if (this.requests.get(reqId) !== record || this.stopped) return;
        this.requests.delete(reqId);
        const r = (typeof reply === "string" ? safeParse(reply) : reply) as Record<string, unknown> | null;
        if (!r || typeof r !== "object" || !Number.isInteger(r.statusCode)) {
          this.answer(reqId, { error: { code: "invalid-response" } });
          return;
        }
        const headers = r.headers && typeof r.headers === "object" ? r.headers : {};
        let data: unknown;
        if (Array.isArray(r.bytes)) data = Uint8Array.from(r.bytes as number[]);
        else if (responseType === "text") data = r.body;
        else data = typeof r.body === "string" ? parseOrText(r.body) : r.body;
        this.answer(reqId, { result: { status: r.statusCode, headers, data } });
      },
      (error) => {
        if (this.requests.get(reqId) !== record) return;
        this.requests.delete(reqId);
        this.answer(reqId, { error: classifyFailure(error, "network") });
      },
    );
  }

  private cancelHttp(reqId: string): void {
    const record = this.requests.get(reqId);
    if (!record) return;
    this.requests.delete(reqId);
    this.relay.cancelHttpRequest(record.nativeId).catch(() => {});
  }

  private cancelCallRequests(callId: string): void {
    for (const [reqId, record] of [...this.requests]) if (record.callId === callId) this.cancelHttp(reqId);
  }
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function parseOrText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}
