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
 * holds the thread (an endless loop, a microtask chain) and the worker is
 * ended, unless a built-in helper call is still running within its time (the
 * helper's own work holds the thread then) or the page itself was held up.
 * Each answer also reports how long the worker's thread was busy, and for
 * how long it was watched, while none of its calls ran (the worker samples
 * this all the time). The CPU budget: busy more than `busyShare` of the
 * latest `budgetWindowMs` of such time ends the worker (a script burning the
 * CPU on its own, a busy interval).
 */
export interface LivenessLimits {
  probeEveryMs: number;
  answerWithinMs: number;
  budgetWindowMs: number;
  busyShare: number;
}

export const LIVENESS_LIMITS: LivenessLimits = {
  probeEveryMs: 2_500,
  answerWithinMs: 5_000,
  budgetWindowMs: 10_000,
  busyShare: 0.5,
};
/** A probe unanswered this long marks its worker as busy. */
const STALLED_PROBE_MS = 500;
/** A probe timer that fired this much late shows the page itself was held up. */
const PAGE_STALL_MS = 1_000;
/** After a call's time ran out, how long the worker has to show it is alive. */
export const LIVENESS_TIMEOUT_MS = LIVENESS_LIMITS.answerWithinMs;
/** Why a watchdog ended a worker; the next call starts it again. */
export type WatchdogEnd = "worker-unresponsive" | "worker-busy" | "memory-limit";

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
  private livenessProbe: { nonce: string; timer: ReturnType<typeof setTimeout>; sentAt: number } | undefined;
  private probeTimer: ReturnType<typeof setTimeout> | undefined;
  /** The latest samples of time without a call: busy and watched milliseconds. */
  private samples: Array<{ busyMs: number; sampleMs: number }> = [];
  private lastBusyShare = 0;
  private readonly start: LxWorkerStarter;
  private link: LxWorkerLink;
  /** What loaded the script, to start it again after a watchdog ended its worker. */
  private loaded: { code: string; sourceName: string } | undefined;
  /** Set while the worker is down after a watchdog; the next call starts it again. */
  private watchdogEnded: WatchdogEnd | undefined;
  private restarting: Promise<void> | undefined;

  constructor(options: LxWorkerHostOptions) {
    this.hooks = options.hooks ?? {};
    this.relay = options.relay ?? shellRelay;
    this.helperConfig = options.helperConfig ?? (async () => undefined);
    this.liveness = { ...LIVENESS_LIMITS, ...options.liveness };
    this.start = options.start;
    this.link = this.startLink();
  }

  private startLink(): LxWorkerLink {
    const link = this.start();
    link.onMessage = (data) => {
      if (link === this.link) this.handleMessage(data);
    };
    link.onError = () => {
      if (this.stopped || link !== this.link) return;
      this.diagnose({ event: "worker-error", level: "error", failure: { code: "worker-unavailable" } });
      this.terminate("worker-unavailable");
    };
    return link;
  }

  /** Stopped for good (removed, replaced, failed); a worker a watchdog ended is not. */
  get isStopped(): boolean {
    return this.stopped;
  }

  /** Whether a worker runs now (false while a watchdog's end waits for the next call). */
  get isRunning(): boolean {
    return !this.stopped && !this.watchdogEnded;
  }

  getDelegates(): PlainDelegate[] {
    return this.delegates;
  }

  async initialize(code: string, sourceName = ""): Promise<PlainDelegate[]> {
    await this.load(code, sourceName);
    this.loaded = { code, sourceName };
    return this.delegates;
  }

  private async load(code: string, sourceName: string): Promise<void> {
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
  }

  /**
   * A worker a watchdog ended is started again, its script loaded as before:
   * the user never has to install it again. Calls meanwhile share the start.
   */
  private restart(): Promise<void> {
    this.restarting ??= (async () => {
      const loaded = this.loaded;
      if (!loaded) throw lxError("worker-unavailable");
      this.link = this.startLink();
      this.watchdogEnded = undefined;
      this.samples = [];
      this.lastBusyShare = 0;
      try {
        await this.load(loaded.code, loaded.sourceName);
      } catch (error) {
        if (!this.stopped && !this.watchdogEnded) this.endLink();
        this.watchdogEnded ??= "worker-unresponsive";
        throw error;
      }
      this.diagnose({ event: "worker-restarted", level: "info" });
    })().finally(() => {
      this.restarting = undefined;
    });
    return this.restarting;
  }

  async callMethod(
    platform: string,
    method: string,
    args: unknown[],
    timeoutMs?: number,
    signal?: AbortSignal,
  ): Promise<unknown> {
    if (!this.stopped && (this.watchdogEnded || this.restarting)) {
      if (signal?.aborted) throw lxError("cancelled");
      await this.restart().catch(() => {
        throw lxError("worker-unavailable");
      });
    }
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
    this.endLink(code);
  }

  /** Ends the running worker: its calls fail with `code`, its relayed requests are cancelled. */
  private endLink(code: LxFailureCode = "worker-unavailable"): void {
    if (this.livenessProbe) clearTimeout(this.livenessProbe.timer);
    this.livenessProbe = undefined;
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
    if (this.watchdogEnded) return Promise.reject(lxError("worker-unavailable"));
    if (signal?.aborted) return Promise.reject(lxError("cancelled"));
    return new Promise<LxWorkerMessage>((resolve, reject) => {
      const giveUp = (code: "timeout" | "cancelled") => {
        if (this.waiters.get(id) !== waiter) return;
        this.waiters.delete(id);
        waiter.dispose();
        this.cancelCallRequests(id);
        reject(lxError(code));
        if (!this.stopped && !this.watchdogEnded) {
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
    if (this.stopped || this.watchdogEnded) return;
    clearTimeout(this.probeTimer);
    this.probeTimer = setTimeout(() => {
      this.probeLiveness();
      this.scheduleProbe();
    }, this.liveness.probeEveryMs);
  }

  // The worker must answer a ping in time, else its script holds the thread
  // and the worker is ended. The answer reports the worker's busy time since
  // the previous ping.
  private probeLiveness(): void {
    if (this.livenessProbe || this.stopped || this.watchdogEnded) return;
    const nonce = "p" + Date.now().toString(36) + Math.random().toString(36).slice(2);
    const sentAt = performance.now();
    this.livenessProbe = { nonce, timer: this.armProbe(sentAt), sentAt };
    try {
      this.link.post({ type: "ping", nonce, sampleMs: this.liveness.probeEveryMs * 2 });
    } catch {
      /* the timer decides */
    }
  }

  private armProbe(armedAt: number): ReturnType<typeof setTimeout> {
    return setTimeout(() => {
      const probe = this.livenessProbe;
      if (!probe) return;
      const now = performance.now();
      // A helper call running within its time holds the thread with its own
      // work (a large answer); a page held up itself may not have read the
      // answer yet. Either way the worker gets another round.
      const late = now - armedAt - this.liveness.answerWithinMs > PAGE_STALL_MS;
      if (late || this.helperCallRunning(now)) {
        probe.timer = this.armProbe(now);
        return;
      }
      this.livenessProbe = undefined;
      this.endWorker("worker-unresponsive");
    }, this.liveness.answerWithinMs);
  }

  private helperCallRunning(now: number): boolean {
    for (const waiter of this.waiters.values()) if (waiter.allowBuiltinMessage && waiter.deadline > now) return true;
    return false;
  }

  private onPong(data: { nonce?: unknown; busyMs?: unknown; sampleMs?: unknown }): void {
    const probe = this.livenessProbe;
    if (!probe || data.nonce !== probe.nonce) return;
    clearTimeout(probe.timer);
    this.livenessProbe = undefined;
    const busyMs = typeof data.busyMs === "number" && data.busyMs > 0 ? data.busyMs : 0;
    const sampleMs = typeof data.sampleMs === "number" && data.sampleMs > 0 ? data.sampleMs : 0;
    if (!(sampleMs > 0)) return;
    this.lastBusyShare = Math.min(1, busyMs / sampleMs);
    if (overBudget(this.samples, { busyMs: Math.min(busyMs, sampleMs), sampleMs }, this.liveness))
      this.endWorker("worker-busy");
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

  /** A watchdog ends the worker; its calls fail, and the next call starts it again. */
  private endWorker(event: WatchdogEnd): void {
    if (this.stopped || this.watchdogEnded) return;
    this.diagnose({ event, level: "error", failure: { code: "worker-unavailable" } });
    this.watchdogEnded = event;
    this.endLink("worker-unavailable");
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

/**
 * Adds a sample to the latest ones and tells whether the worker went over
 * its CPU budget: over the newest samples that cover the budget's window of
 * time without a call, busy more than the budget's share. Older samples
 * are dropped.
 */
export function overBudget(
  samples: Array<{ busyMs: number; sampleMs: number }>,
  sample: { busyMs: number; sampleMs: number },
  limits: Pick<LivenessLimits, "budgetWindowMs" | "busyShare">,
): boolean {
  samples.push(sample);
  let watched = samples.reduce((n, s) => n + s.sampleMs, 0);
  while (samples.length > 1 && watched - samples[0].sampleMs >= limits.budgetWindowMs)
    watched -= samples.shift()!.sampleMs;
  if (watched < limits.budgetWindowMs) return false;
  const busy = samples.reduce((n, s) => n + s.busyMs, 0);
  return busy > watched * limits.busyShare;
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
