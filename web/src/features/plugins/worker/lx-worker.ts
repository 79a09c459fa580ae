// The script worker: hosts one source script in the LX Music custom-source
// format. It runs inside an opaque-origin sandbox (see sandbox-frame.ts) and
// talks to its host page only over the MessagePort it is handed first; every
// network request of the script goes to the host as `host_request`.
//
// Bundled by itself into one self-contained classic script.
import { Buffer } from "buffer";
import MD5 from "crypto-js/md5";
import AES from "crypto-js/aes";
import WordArray from "crypto-js/lib-typedarrays";
import Hex from "crypto-js/enc-hex";
import ModeECB from "crypto-js/mode-ecb";
import NoPadding from "crypto-js/pad-nopadding";
import CryptoJS from "crypto-js/core";
import {
  classifyFailure,
  clampTimeout,
  failureMessage,
  lxError,
  LxRuntimeError,
  normalizeFailure,
  normalizeMethod,
  validateUpdateNotice,
  validUpdateUrl,
  type LxFailure,
  type LxFailureContent,
} from "../model/failure";
import { answerWithinLimits, type LxHttpRequest, type LxHttpResponse, type PlainDelegate } from "../model/protocol";
import { LX_QUALITY_ORDER, LX_QUALITY_OF } from "../model/types";
import type { Quality } from "@/shared/music/records";
import { catalogueHelpersFor, CATALOGUE_METHOD_ORDER, type CatalogueHelpers } from "./catalogue-seam";
import { parseHelperConfig, type HelperConfig } from "./catalogue/helper-config";
import { SANDBOX_GLOBALS } from "./sandbox-globals";
import type { HelperCall, RelayRequest } from "./catalogue/toolkit";

const REQUEST_LIMIT = 32;
const REQUEST_CAP_MS = 30_000;
const REQUEST_DEFAULT_MS = 15_000;
const WATCHDOG_GRACE_MS = 500;
const CONSOLE_LIMIT = 24;
const CONSOLE_WINDOW_MS = 60_000;
const INIT_POLL_MS = 50;
const INIT_POLLS = 60;

// ---- the port to the host ------------------------------------------------------

type Outgoing = Record<string, unknown> & { type: string };
let port: MessagePort | undefined;

function post(message: Outgoing): void {
  if (!port) throw new Error("no host port");
  port.postMessage(message);
}

function postQuietly(message: Outgoing): void {
  try {
    post(message);
  } catch {
    /* the host is gone or the value cannot be cloned */
  }
}

// ---- call contexts -----------------------------------------------------------------

interface CallContext {
  id: string;
  deadline: number;
  cancelled: boolean;
  httpFailure?: LxFailure;
  requests: Set<string>;
}

interface ErrorReporter {
  fail(failure: LxFailure): void;
}

const calls = new Map<string, CallContext>();
let current: CallContext | undefined;
let currentReporter: ErrorReporter | undefined;

/** Runs `fn` with the given context and reporter as current, restoring the previous ones after. */
function runIn<T>(ctx: CallContext | undefined, reporter: ErrorReporter | undefined, fn: () => T): T {
  const saved = current;
  const savedReporter = currentReporter;
  current = ctx;
  currentReporter = reporter;
  try {
    return fn();
  } finally {
    current = saved;
    currentReporter = savedReporter;
  }
}

/** A callback failure outside the call's own code: the reporter's, or a diagnostic. */
function reportCallbackFailure(
  ctx: CallContext | undefined,
  reporter: ErrorReporter | undefined,
  stage: "http" | "timer",
): void {
  if (ctx?.cancelled) return;
  if (reporter) reporter.fail({ code: "script-callback" });
  else postQuietly({ type: "callback_diagnostic", stage });
}

/** Calls a script callback under its registration's context; catches what it throws or rejects with. */
function runCallback(
  ctx: CallContext | undefined,
  reporter: ErrorReporter | undefined,
  stage: "http" | "timer",
  fn: () => unknown,
): void {
  try {
    const result = runIn(ctx, reporter, fn);
    if (result && typeof (result as Promise<unknown>).then === "function") {
      (result as Promise<unknown>).then(undefined, () => reportCallbackFailure(ctx, reporter, stage));
    }
  } catch {
    reportCallbackFailure(ctx, reporter, stage);
  }
}

// ---- timers --------------------------------------------------------------------------

const nativeSetTimeout = self.setTimeout.bind(self);
const nativeSetInterval = self.setInterval.bind(self);
const nativeClearTimeout = self.clearTimeout.bind(self);
const nativeClearInterval = self.clearInterval.bind(self);

function scriptSetTimeout(handler: unknown, ms?: number, ...args: unknown[]): number {
  if (typeof handler !== "function") return nativeSetTimeout(() => {}, ms);
  const ctx = current;
  const reporter = currentReporter;
  return nativeSetTimeout(() => {
    if (ctx?.cancelled) return;
    runCallback(ctx, reporter, "timer", () => (handler as (...a: unknown[]) => unknown)(...args));
  }, ms);
}

function scriptSetInterval(handler: unknown, ms?: number, ...args: unknown[]): number {
  if (typeof handler !== "function") return nativeSetInterval(() => {}, ms);
  const ctx = current;
  const reporter = currentReporter;
  const id: number = nativeSetInterval(() => {
    if (ctx?.cancelled) {
      nativeClearInterval(id);
      return;
    }
    runCallback(ctx, reporter, "timer", () => (handler as (...a: unknown[]) => unknown)(...args));
  }, ms);
  return id;
}

// ---- how busy the thread is --------------------------------------------------------

// Measures how long the worker's event loop was held up while none of its
// calls ran: a tick every SAMPLE_TICK_MS or so (the period varies a little,
// so a script's own timer cannot keep in step between the ticks), and
// whatever a tick came late adds to the busy time. A stretch between two
// ticks during which a call ran counts for neither: a call's work is the
// user's. The host reads and restarts the sample with each probe; a sample
// ends by itself after the length the probe gives (a host that stopped
// asking). A sample whose ticks stopped altogether (a script cleared them)
// counts the whole silence as busy.
const SAMPLE_TICK_MS = 30;
const SAMPLE_JITTER_MS = 10;
const monotonic = performance.now.bind(performance);

/** A call ran since the last tick. */
let callSeen = false;

const loopSampler = (() => {
  let sample: { start: number; last: number; due: number; busy: number; watched: number; length: number } | undefined;
  let timer: number | undefined;
  const account = (now: number) => {
    if (!sample) return;
    if (!callSeen && calls.size === 0) {
      sample.busy += Math.max(0, now - sample.due);
      sample.watched += now - sample.last;
    }
    callSeen = false;
    sample.last = now;
  };
  const schedule = () => {
    if (!sample) return;
    const wait = SAMPLE_TICK_MS - SAMPLE_JITTER_MS + Math.random() * 2 * SAMPLE_JITTER_MS;
    sample.due = sample.last + wait;
    timer = nativeSetTimeout(tick, wait);
  };
  const tick = () => {
    if (!sample) return;
    const now = monotonic();
    account(now);
    if (now - sample.start >= sample.length) {
      sample = undefined;
      return;
    }
    schedule();
  };
  return {
    /** Busy and watched milliseconds of time without a call, since the last report. */
    report(): { busyMs: number; sampleMs: number } {
      if (!sample) return { busyMs: 0, sampleMs: 0 };
      account(monotonic());
      const out = { busyMs: Math.round(sample.busy), sampleMs: Math.round(sample.watched) };
      sample.busy = 0;
      sample.watched = 0;
      return out;
    },
    start(length: unknown) {
      if (typeof length !== "number" || !(length > 0)) return;
      nativeClearTimeout(timer);
      const now = monotonic();
      sample = { start: now, last: now, due: now, busy: 0, watched: 0, length };
      schedule();
    },
  };
})();

// ---- bytes ------------------------------------------------------------------------------

function isBinary(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

/** The bytes of a value, as the script utilities define them. */
function bytesOf(data: unknown, encoding?: string): Buffer {
  if (typeof data === "string") return Buffer.from(data, (encoding as BufferEncoding) || "utf8");
  if (data instanceof ArrayBuffer) return Buffer.from(new Uint8Array(data));
  if (ArrayBuffer.isView(data)) return Buffer.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  if (Array.isArray(data) && data.every((n) => typeof n === "number")) return Buffer.from(data as number[]);
  return Buffer.from(String(data), "utf8");
}

function byteNumbers(data: unknown): number[] {
  if (typeof data === "string") return Array.from(data, (ch) => ch.charCodeAt(0) & 0xff);
  return Array.from(bytesOf(data));
}

function wordArray(bytes: Uint8Array): CryptoJS.lib.WordArray {
  return (WordArray as unknown as { create(b: Uint8Array): CryptoJS.lib.WordArray }).create(bytes);
}

function aesEncrypt(data: unknown, mode: unknown, key: unknown, iv: unknown): Buffer {
  const ecb = typeof mode === "string" && mode.toLowerCase().includes("ecb");
  const input = bytesOf(data);
  if (input.length % 16 !== 0) throw new Error("data length must be a multiple of 16 bytes without padding");
  const options: Record<string, unknown> = { padding: NoPadding, mode: ecb ? ModeECB : CryptoJS.mode.CBC };
  if (!ecb) options.iv = wordArray(bytesOf(iv));
  const encrypted = AES.encrypt(wordArray(input), wordArray(bytesOf(key)), options);
  return Buffer.from(encrypted.ciphertext.toString(Hex), "hex");
}

// ---- requests ---------------------------------------------------------------------------

interface PendingRequest {
  reqId: string;
  ctx: CallContext | undefined;
  watchdog: number;
  finish(failure: LxFailure | undefined, response?: LxHttpResponse): void;
}

const pending = new Map<string, PendingRequest>();
let requestCounter = 0;
let updateAddress: string | undefined;

function contentOf(data: unknown, headers: Record<string, string>): LxFailureContent {
  if (data === undefined || data === null || data === "") return "empty";
  if (data instanceof Uint8Array || isBinary(data)) return "binary";
  if (typeof data === "object") return "json";
  const type = Object.entries(headers).find(([k]) => k.toLowerCase() === "content-type")?.[1] ?? "";
  if (type.toLowerCase().includes("html")) return "html";
  if (typeof data === "string" && /^\s*(<!doctype html|<html)/i.test(data.slice(0, 128))) return "html";
  return "text";
}

function recordHttpFailure(ctx: CallContext | undefined, failure: LxFailure): void {
  if (ctx) ctx.httpFailure = failure;
  postQuietly({ type: "http_diagnostic", id: ctx?.id, failure });
}

/**
 * Sends one request to the host and answers its response; failures reject
 * with `LxRuntimeError`. Returns the cancel function with the promise.
 */
function hostRequest(payload: Omit<LxHttpRequest, "timeout"> & { timeout?: unknown }): {
  done: Promise<LxHttpResponse>;
  cancel(failure?: LxFailure): void;
} {
  const reqId = "req_" + ++requestCounter;
  const ctx = current;
  let cancelFn: (failure?: LxFailure) => void = () => {};
  const done = new Promise<LxHttpResponse>((resolve, reject) => {
    const method = normalizeMethod(payload.method);
    if (ctx?.cancelled) throw lxError("cancelled");
    const remaining = ctx ? Math.min(REQUEST_CAP_MS, ctx.deadline - performance.now()) : REQUEST_CAP_MS;
    if (remaining <= 0) throw lxError("timeout");
    if (pending.size >= REQUEST_LIMIT) throw lxError("request-limit");
    const timeout = clampTimeout(payload.timeout, Math.min(remaining, REQUEST_DEFAULT_MS), Math.ceil(remaining));
    const entry: PendingRequest = {
      reqId,
      ctx,
      watchdog: nativeSetTimeout(() => cancelRequest(reqId, { code: "timeout" }), timeout + WATCHDOG_GRACE_MS),
      finish(failure, response) {
        pending.delete(reqId);
        ctx?.requests.delete(reqId);
        nativeClearTimeout(entry.watchdog);
        if (failure) {
          if (failure.code !== "cancelled") recordHttpFailure(ctx, failure);
          reject(new LxRuntimeError(failure));
          return;
        }
        const res = response as LxHttpResponse;
        const content = contentOf(res.data, res.headers);
        if (res.status >= 400) recordHttpFailure(ctx, { code: "http-status", status: res.status, content });
        else if (content === "html") recordHttpFailure(ctx, { code: "invalid-response", status: res.status, content });
        resolve(res);
      },
    };
    pending.set(reqId, entry);
    ctx?.requests.add(reqId);
    cancelFn = (failure) => cancelRequest(reqId, failure ?? { code: "cancelled" });
    try {
      post({ type: "host_request", reqId, id: ctx?.id, payload: { ...payload, method, timeout } });
    } catch {
      entry.finish({ code: "invalid-request" });
    }
  });
  return { done, cancel: (failure) => cancelFn(failure) };
}

function cancelRequest(reqId: string, failure: LxFailure): void {
  const entry = pending.get(reqId);
  if (!entry) return;
  entry.finish(failure);
  postQuietly({ type: "cancel_host_request", reqId });
}

function onHostResponse(reqId: unknown, result: unknown, error: unknown): void {
  if (typeof reqId !== "string") return;
  const entry = pending.get(reqId);
  if (!entry) return;
  if (error !== undefined || result === undefined || result === null) {
    entry.finish(normalizeFailure(error) ?? classifyFailure(error, "network"));
    return;
  }
  const r = result as Partial<LxHttpResponse>;
  entry.finish(undefined, {
    status: typeof r.status === "number" ? r.status : 0,
    headers: r.headers && typeof r.headers === "object" ? (r.headers as Record<string, string>) : {},
    data: r.data,
  });
}

function requestPayload(
  url: string,
  options: Record<string, unknown>,
): Omit<LxHttpRequest, "timeout"> & { timeout?: unknown } {
  const payload: Omit<LxHttpRequest, "timeout"> & { timeout?: unknown } = {
    url,
    method: options.method as string | undefined,
  };
  if (options.headers && typeof options.headers === "object")
    payload.headers = options.headers as Record<string, string>;
  if (options.timeout !== undefined) payload.timeout = options.timeout;
  if (typeof options.responseType === "string") payload.responseType = options.responseType;
  if (options.binary || isBinary(options.body)) {
    if (options.body !== undefined && options.body !== null) payload.binary = byteNumbers(options.body);
  } else if (options.body !== undefined && options.body !== null) {
    payload.body = options.body;
  } else if (options.form && typeof options.form === "object") {
    payload.form = options.form as Record<string, unknown>;
  } else if (options.formData && typeof options.formData === "object") {
    const formData: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(options.formData as Record<string, unknown>))
      formData[k] = isBinary(v) ? byteNumbers(v) : v;
    payload.formData = formData;
  }
  return payload;
}

function isUpdateAddress(url: string): boolean {
  if (!updateAddress) return false;
  try {
    return new URL(url).href === new URL(updateAddress).href;
  } catch {
    return url === updateAddress;
  }
}

type RequestCallback = (error: unknown, response: unknown, body: unknown) => unknown;

function lxRequest(url: unknown, options: unknown, callback: unknown): () => void {
  const cb: RequestCallback = typeof callback === "function" ? (callback as RequestCallback) : () => {};
  const ctx = current;
  const reporter = currentReporter;
  const deliver = (error: unknown, response: unknown, body: unknown) =>
    runCallback(ctx, reporter, "http", () => cb(error, response, body));
  const target = typeof url === "string" ? url : String(url);
  if (isUpdateAddress(target)) {
    nativeSetTimeout(() => deliver(new Error("Update checks are handled by the app"), null, null), 0);
    return () => {};
  }
  let request: ReturnType<typeof hostRequest>;
  try {
    request = hostRequest(requestPayload(target, (options ?? {}) as Record<string, unknown>));
  } catch (error) {
    const failure = classifyFailure(error, "invalid-request");
    nativeSetTimeout(() => deliver(new LxRuntimeError(failure), null, null), 0);
    return () => {};
  }
  request.done.then(
    (res) => {
      const body = res.data instanceof Uint8Array || isBinary(res.data) ? bytesOf(res.data) : res.data;
      deliver(null, { statusCode: res.status, statusMessage: "", headers: res.headers, body }, body);
    },
    (error) =>
      deliver(
        error instanceof LxRuntimeError ? error : new LxRuntimeError(classifyFailure(error, "network")),
        null,
        null,
      ),
  );
  return () => request.cancel();
}

// `fetch` for the script: the same road as `lx.request` (the host's relay and
// its policy), answered as a standard Response. The worker's own fetch is
// not reachable from the sandbox.
async function relayFetch(input: unknown, init?: Record<string, unknown>): Promise<Response> {
  const url = input instanceof Request ? input.url : String(input);
  const options: Record<string, unknown> = { ...(init ?? {}), responseType: "arraybuffer" };
  if (init?.headers instanceof Headers) options.headers = Object.fromEntries(init.headers.entries());
  if (init?.signal) delete options.signal;
  const request = hostRequest(requestPayload(url, options));
  const signal = init?.signal as AbortSignal | undefined;
  signal?.addEventListener("abort", () => request.cancel(), { once: true });
  const res = await request.done;
  const body =
    res.status === 204 || res.status === 304 || (res.status >= 100 && res.status < 200)
      ? null
      : new Uint8Array(bytesOf(res.data ?? ""));
  return new Response(body, {
    status: res.status >= 200 && res.status <= 599 ? res.status : 500,
    headers: res.headers,
  });
}

// ---- console ------------------------------------------------------------------------------

let consoleWindowStart = 0;
let consoleCount = 0;

function scriptConsole(level: "info" | "warn" | "error" | "debug") {
  return (...args: unknown[]): void => {
    const now = performance.now();
    if (now - consoleWindowStart >= CONSOLE_WINDOW_MS) {
      consoleWindowStart = now;
      consoleCount = 0;
    }
    if (consoleCount >= CONSOLE_LIMIT) return;
    consoleCount += 1;
    let failure: LxFailure | undefined;
    for (const arg of args.slice(0, 4)) {
      const f = classifyFailure(arg);
      if (f.code !== "script-error") {
        failure = f;
        break;
      }
    }
    postQuietly({ type: "script_console", level, failure, id: current?.id });
  };
}

const sandboxConsole = Object.freeze({
  log: scriptConsole("info"),
  info: scriptConsole("info"),
  warn: scriptConsole("warn"),
  error: scriptConsole("error"),
  debug: scriptConsole("debug"),
  trace: scriptConsole("debug"),
});

// ---- script state and the lx object ----------------------------------------------------------

interface SourceInfo {
  name?: unknown;
  type?: unknown;
  actions?: unknown;
  qualitys?: unknown;
}

type RequestHandler = (event: { source: string; action: string; info: unknown }) => unknown;

let handlers: RequestHandler[] = [];
let initedPayload: { sources?: Record<string, SourceInfo> } | undefined;
let updateNoticeSent = false;
let header: Record<string, string> = {};
let sourceName = "";

function lxSend(event: unknown, data: unknown): void {
  if (event === "inited") {
    initedPayload = data as typeof initedPayload;
    return;
  }
  if (event !== "updateAlert" || updateNoticeSent) return;
  const notice = validateUpdateNotice(data);
  if (notice) {
    updateNoticeSent = true;
    postQuietly({ type: "update_alert", notice });
    if (notice.updateUrl) updateAddress = notice.updateUrl;
  } else if (!updateAddress && data && typeof data === "object") {
    updateAddress = validUpdateUrl((data as Record<string, unknown>).updateUrl);
  }
}

function makeLx(code: string) {
  return {
    EVENT_NAMES: Object.freeze({ request: "request", inited: "inited", updateAlert: "updateAlert" }),
    version: "2.0.0",
    env: "desktop",
    currentScriptInfo: Object.freeze({
      name: header.name ?? "",
      description: header.description ?? "",
      version: header.version ?? "",
      author: header.author ?? "",
      homepage: header.homepage ?? "",
      rawScript: code,
    }),
    on(event: unknown, handler: unknown): void {
      if (event === "request" && typeof handler === "function") handlers.push(handler as RequestHandler);
    },
    send: lxSend,
    request: lxRequest,
    utils: Object.freeze({
      buffer: Object.freeze({
        from: (data: unknown, encoding?: string) => bytesOf(data, encoding),
        bufToString: (data: unknown, format?: string) => bytesOf(data).toString((format as BufferEncoding) || "utf8"),
      }),
      crypto: Object.freeze({
        md5: (data: unknown) => MD5(wordArray(bytesOf(data))).toString(Hex),
        randomBytes: (n: number) =>
          Buffer.from(crypto.getRandomValues(new Uint8Array(Math.max(0, Math.floor(n) || 0)))),
        aesEncrypt,
        rsaEncrypt: () => {
          throw new Error("当前运行环境不支持 utils.crypto.rsaEncrypt");
        },
      }),
    }),
  };
}

function makeSandbox(lx: object): Record<string, unknown> {
  const sandbox: Record<string, unknown> = {};
  const fixed: Record<string, unknown> = {
    lx,
    console: sandboxConsole,
    setTimeout: scriptSetTimeout,
    clearTimeout: nativeClearTimeout,
    setInterval: scriptSetInterval,
    clearInterval: nativeClearInterval,
    Buffer,
    fetch: relayFetch,
  };
  const g = self as unknown as Record<string, unknown>;
  for (const name of SANDBOX_GLOBALS) fixed[name] = g[name];
  fixed.globalThis = sandbox;
  for (const [name, value] of Object.entries(fixed)) {
    Object.defineProperty(sandbox, name, { value, writable: false, configurable: false, enumerable: true });
  }
  return sandbox;
}

// The worker's own doors out that a script could name without `globalThis.`:
// closed before any script runs. The sandbox's content-security policy
// already refuses every connection and nested worker; this keeps the names
// from looking usable. WebAssembly goes too: WebKitGTK cannot stop a worker
// whose WebAssembly loops (`Worker.terminate()` leaves its thread running at
// a full core until the program exits), so a script gets none.
function closeWorkerDoors(): void {
  const g = self as unknown as Record<string, unknown>;
  const replacements: Record<string, unknown> = {
    fetch: relayFetch,
    XMLHttpRequest: undefined,
    WebSocket: undefined,
    EventSource: undefined,
    importScripts: undefined,
    Worker: undefined,
    SharedWorker: undefined,
    indexedDB: undefined,
    caches: undefined,
    BroadcastChannel: undefined,
    WebTransport: undefined,
    WebAssembly: undefined,
  };
  for (const [name, value] of Object.entries(replacements)) {
    try {
      Object.defineProperty(g, name, { value, writable: false, configurable: false });
    } catch {
      /* a name the engine does not let go of stays, refused by the policy */
    }
  }
}

// ---- loading -----------------------------------------------------------------------------------

const ACCEPT_GLOBAL_LX =
  /globalthis\s*(?:\.\s*lx\b|\[\s*(["'`])(?:lx|\\x6c\\x78|\\u006c\\u0078|\\u\{6c\}\\u\{78\})\1\s*\])/i;

function leadingComment(code: string): string | undefined {
  return /^\uFEFF?\s*(\/\*[\s\S]*?\*\/)/.exec(code)?.[1];
}

function parseHeader(code: string): Record<string, string> {
  const comment = leadingComment(code) ?? /\/\*\*[\s\S]*?\*\//.exec(code)?.[0];
  const out: Record<string, string> = {};
  if (!comment) return out;
  for (const line of comment.split(/\r?\n/)) {
    const m = /^\s*(?:\/\*+)?\s*\*?\s*@([A-Za-z0-9_-]+)[ \t]+(.+?)\s*(?:\*\/)?\s*$/.exec(line);
    if (m && m[2].trim() !== "") out[m[1]] = m[2].trim();
  }
  return out;
}

function accepted(code: string): boolean {
  if (ACCEPT_GLOBAL_LX.test(code)) return true;
  const comment = leadingComment(code.slice(0, 4000));
  if (!comment) return false;
  const tags = parseHeader(comment);
  return Boolean(tags.name) && Boolean(tags.version || tags.author);
}

interface ScriptDelegate {
  plain: PlainDelegate;
  methods: Record<string, (...args: unknown[]) => unknown>;
  qualities?: string[];
}

let delegates: ScriptDelegate[] = [];

const sleep = (ms: number) => new Promise<void>((resolve) => nativeSetTimeout(resolve, ms));

async function loadScript(code: string, displayName: string): Promise<PlainDelegate[]> {
  if (!accepted(code)) throw lxError("invalid-response");
  handlers = [];
  initedPayload = undefined;
  helperConfig = {};
  header = parseHeader(code);
  sourceName = displayName;
  updateAddress = validUpdateUrl(header.update_url);
  const lx = makeLx(code);
  const sandbox = makeSandbox(lx);
  const outer = new Function(
    "lx",
    "setTimeout",
    "setInterval",
    "console",
    "Buffer",
    "return function (globalThis) {\n" + code + "\n};",
  );
  const inner = runIn(undefined, undefined, () =>
    outer(lx, scriptSetTimeout, scriptSetInterval, sandboxConsole, Buffer),
  );
  runIn(undefined, undefined, () => inner.call(sandbox, sandbox));
  const ready = () => Boolean((initedPayload as { sources?: unknown } | undefined)?.sources) && handlers.length > 0;
  for (let i = 0; i < INIT_POLLS && !ready(); i += 1) await sleep(INIT_POLL_MS);
  const sources = (initedPayload as { sources?: Record<string, SourceInfo> } | undefined)?.sources;
  if (!sources || typeof sources !== "object" || handlers.length === 0) throw lxError("invalid-response");
  delegates = [];
  for (const [key, info] of Object.entries(sources)) {
    const delegate = buildDelegate(key, (info ?? {}) as SourceInfo);
    if (delegate) delegates.push(delegate);
  }
  if (delegates.length === 0) throw lxError("invalid-response");
  return delegates.map((d) => d.plain);
}

function buildDelegate(key: string, info: SourceInfo): ScriptDelegate | undefined {
  if (key === "local") return undefined;
  if (info.type !== undefined && info.type !== "music") return undefined;
  if (Array.isArray(info.actions) && !info.actions.includes("musicUrl")) return undefined;
  const platform =
    typeof info.name === "string" && info.name !== "" ? info.name : (header.name || "洛雪音源") + "-" + key;
  const qualities = Array.isArray(info.qualitys)
    ? LX_QUALITY_ORDER.filter((q) => (info.qualitys as unknown[]).includes(q))
    : undefined;
  const helpers: CatalogueHelpers = catalogueHelpersFor(key, helperConfig);
  const methods: Record<string, (...args: unknown[]) => unknown> = {
    getMediaSource: (item, quality) =>
      scriptMediaSource(helpers, platform, key, qualities, item as Record<string, unknown>, quality as Quality),
  };
  for (const name of CATALOGUE_METHOD_ORDER) {
    const helper = helpers.methods[name];
    if (helper) methods[name] = (...args) => helper(helperCall(platform, current), ...args);
  }
  const plain: PlainDelegate = {
    platform,
    lxSourceKey: key,
    sourceName,
    defaultSearchType: "music",
    supportedSearchType: [...helpers.searchTypes],
    supportedMethod: Object.keys(methods),
  };
  if (qualities) plain.lxQualities = qualities;
  if (header.version) plain.version = header.version;
  if (header.author) plain.author = header.author;
  if (header.description) plain.description = header.description;
  if (updateAddress) plain.srcUrl = updateAddress;
  return { plain, methods, qualities };
}

// ---- media addresses ------------------------------------------------------------------------------

const ID_FIELDS = ["id", "songId", "songmid", "hash", "rid", "DC_TARGETID", "contentId", "copyrightId"];

function textOf(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

export function buildMusicInfo(item: Record<string, unknown>, key: string): Record<string, unknown> {
  const raw = (item.raw ?? item.musicInfo) as Record<string, unknown> | undefined;
  const info: Record<string, unknown> = { ...(raw && typeof raw === "object" ? raw : {}), ...item };
  info.source = key;
  const id = ID_FIELDS.map((f) => info[f]).find((v) => v !== undefined && v !== null && v !== "");
  const meta = (info.meta ?? {}) as Record<string, unknown>;
  const file = (info.file ?? {}) as Record<string, unknown>;
  const firstPresent = (...values: unknown[]) => values.find((v) => v !== undefined && v !== null && v !== "");
  if (key === "kg") info.hash = firstPresent(info.hash, id);
  else if (key === "tx") {
    info.songmid = firstPresent(info.songmid, info.mid, meta.musicId, meta.songId, info.id, info.songId);
    info.strMediaMid = firstPresent(info.strMediaMid, file.media_mid, info.media_mid, meta.strMediaMid);
  } else info.songmid = firstPresent(info.songmid, id);
  const album = info.album as Record<string, unknown> | string | undefined;
  info.name = textOf(info.name) ?? info.title;
  info.singer = textOf(info.singer) ?? info.artist;
  info.albumName = textOf(info.albumName) ?? (album && typeof album === "object" ? album.name : album);
  if (info.typeUrl === undefined) info.typeUrl = {};
  return info;
}

function addressOf(answer: unknown): { url: string; headers?: Record<string, string>; userAgent?: string } | undefined {
  if (typeof answer === "string") return answer !== "" ? { url: answer } : undefined;
  if (!answer || typeof answer !== "object") return undefined;
  const a = answer as Record<string, unknown>;
  const url = [a.url, a.musicUrl, a.location].find((v) => typeof v === "string" && v !== "") as string | undefined;
  if (!url) return undefined;
  const headers = a.headers && typeof a.headers === "object" ? (a.headers as Record<string, string>) : undefined;
  const ua =
    typeof a.userAgent === "string"
      ? a.userAgent
      : headers
        ? Object.entries(headers).find(([k]) => k.toLowerCase() === "user-agent")?.[1]
        : undefined;
  return { url, headers, userAgent: ua };
}

function checkedAddress(url: string): string {
  if (!/^https?:\/\//i.test(url)) throw lxError("invalid-url");
  try {
    new URL(url);
  } catch {
    throw lxError("invalid-url");
  }
  return url;
}

/** Asks one request handler under the call's context, failing when a later callback of it fails. */
function askHandler(
  handler: RequestHandler,
  event: { source: string; action: string; info: unknown },
): Promise<unknown> {
  const ctx = current;
  let fail: (failure: LxFailure) => void = () => {};
  const failed = new Promise<never>((_, reject) => {
    fail = (failure) => reject(new LxRuntimeError(failure));
  });
  const reporter: ErrorReporter = { fail: (failure) => fail(failure) };
  const answer = new Promise<unknown>((resolve, reject) => {
    try {
      resolve(runIn(ctx, reporter, () => handler(event)));
    } catch (error) {
      reject(error);
    }
  });
  return Promise.race([answer, failed]);
}

async function scriptMediaSource(
  helpers: CatalogueHelpers,
  platform: string,
  key: string,
  qualities: string[] | undefined,
  item: Record<string, unknown>,
  quality: Quality,
) {
  const lxQuality = LX_QUALITY_OF[quality] ?? "320k";
  if (qualities && !qualities.includes(lxQuality)) return null;
  const info = buildMusicInfo(item, key);
  const ctx = current;
  // A failed built-in resolver leaves the address to the script's handlers;
  // its failure is reported only when none of them gives one.
  let resolverFailure: unknown;
  if (helpers.resolveMediaUrl) {
    try {
      const resolved = await helpers.resolveMediaUrl(helperCall(platform, ctx), info, lxQuality);
      if (resolved)
        return {
          url: checkedAddress(resolved.url),
          headers: resolved.headers,
          userAgent: resolved.headers?.["User-Agent"],
          quality,
        };
    } catch (error) {
      if (ctx?.cancelled) throw error;
      resolverFailure = error;
    }
  }
  for (const handler of handlers) {
    const answer = await runIn(ctx, undefined, () =>
      askHandler(handler, { source: key, action: "musicUrl", info: { musicInfo: info, type: lxQuality } }),
    );
    const address = addressOf(answer);
    if (!address) continue;
    return { url: checkedAddress(address.url), headers: address.headers, userAgent: address.userAgent, quality };
  }
  if (resolverFailure !== undefined) throw resolverFailure;
  return null;
}

// ---- built-in catalogue helpers -------------------------------------------------------------------

/** The values of `plugin.helperConfig` the host handed to this script's keys. */
let helperConfig: HelperConfig = {};

/** A helper's view of its call: every request it sends belongs to that call, also after an await. */
function helperCall(platform: string, ctx: CallContext | undefined): HelperCall {
  return {
    platform,
    config: helperConfig,
    send: (request: RelayRequest) => runIn(ctx, undefined, () => hostRequest(request)).done,
  };
}

/** The host's configured values for the declared keys: the delegates are rebuilt with them. */
function handleConfigure(m: Record<string, unknown>): void {
  const id = m.id;
  if (typeof id !== "string") return;
  helperConfig = parseHelperConfig(m.config);
  const sources = initedPayload?.sources;
  if (!sources || typeof sources !== "object" || delegates.length === 0) {
    postQuietly({ type: "init_error", id, failure: { code: "invalid-request" }, error: "invalid-request" });
    return;
  }
  delegates = [];
  for (const [key, info] of Object.entries(sources)) {
    const delegate = buildDelegate(key, (info ?? {}) as SourceInfo);
    if (delegate) delegates.push(delegate);
  }
  postQuietly({ type: "init_success", id, delegates: delegates.map((d) => d.plain) });
}

// ---- calls ----------------------------------------------------------------------------------------

const PASS_THROUGH = /^(汽水搜索|QQ (音乐)?歌单|QQ音乐歌单|(酷我|酷狗|网易云)音乐歌单)/;

function endCall(ctx: CallContext): void {
  calls.delete(ctx.id);
  callSeen = true;
  ctx.cancelled = true;
  for (const reqId of [...ctx.requests]) cancelRequest(reqId, { code: "cancelled" });
}

async function handleCall(m: Record<string, unknown>): Promise<void> {
  const id = m.id;
  if (typeof id !== "string" || calls.has(id)) return;
  const method = typeof m.method === "string" ? m.method : "";
  const fallback = method === "getMediaSource" ? 20_000 : 120_000;
  const ctx: CallContext = {
    id,
    deadline: performance.now() + clampTimeout(m.timeoutMs, fallback, fallback),
    cancelled: false,
    requests: new Set(),
  };
  calls.set(id, ctx);
  callSeen = true;
  try {
    const delegate = delegates.find((d) => d.plain.platform === m.platform);
    if (!delegate) throw lxError("plugin-not-found");
    if (
      !Object.prototype.hasOwnProperty.call(delegate.methods, method) ||
      typeof delegate.methods[method] !== "function"
    ) {
      throw lxError("invalid-request");
    }
    const args = Array.isArray(m.args) ? m.args : [];
    const result = await runIn(ctx, undefined, () => delegate.methods[method](...args));
    if (ctx.cancelled) return;
    if (method === "getMediaSource" && !result && ctx.httpFailure) {
      post({ type: "call_error", id, failure: ctx.httpFailure, error: failureMessage(ctx.httpFailure) });
      return;
    }
    // The host refuses an answer beyond its limits too; this keeps it from being sent at all.
    if (!answerWithinLimits(method, result)) throw lxError("response-too-large");
    post({ type: "call_success", id, result });
  } catch (error) {
    if (ctx.cancelled) return;
    let failure = classifyFailure(error);
    const replaceable = ["script-error", "script-callback", "invalid-response", "empty-response", "no-url"];
    if (replaceable.includes(failure.code) && ctx.httpFailure) failure = ctx.httpFailure;
    let text = failureMessage(failure);
    const message = (error as { message?: unknown } | null)?.message;
    if (method !== "getMediaSource" && typeof message === "string" && PASS_THROUGH.test(message))
      text = message.slice(0, 160);
    postQuietly({ type: "call_error", id, failure, error: text });
  } finally {
    endCall(ctx);
  }
}

async function handleInit(m: Record<string, unknown>): Promise<void> {
  const id = m.id;
  if (typeof id !== "string") return;
  try {
    if (typeof m.code !== "string") throw lxError("invalid-request");
    const list = await loadScript(m.code, typeof m.sourceName === "string" ? m.sourceName : "");
    post({ type: "init_success", id, delegates: list });
  } catch (error) {
    const failure = classifyFailure(error);
    postQuietly({ type: "init_error", id, failure, error: new LxRuntimeError(failure).message });
  }
}

function onHostMessage(event: MessageEvent): void {
  const m = event.data as Record<string, unknown> | null;
  if (!m || typeof m !== "object") return;
  switch (m.type) {
    case "init_plugin":
      void handleInit(m);
      break;
    case "call_method":
      void handleCall(m);
      break;
    case "configure_helpers":
      handleConfigure(m);
      break;
    case "cancel_call": {
      const ctx = typeof m.id === "string" ? calls.get(m.id) : undefined;
      if (ctx) endCall(ctx);
      break;
    }
    case "host_response":
      onHostResponse(m.reqId, m.result, m.error);
      break;
    case "ping":
      postQuietly({ type: "pong", nonce: m.nonce, ...loopSampler.report() });
      loopSampler.start(m.sampleMs);
      break;
  }
}

// The first message carries the port to the host; nothing else is read from
// the worker's own channel.
function adoptPort(event: MessageEvent): void {
  const received = event.ports?.[0];
  if (port || !received) return;
  self.removeEventListener("message", adoptPort);
  port = received;
  port.onmessage = onHostMessage;
  closeWorkerDoors();
}

if (typeof self !== "undefined" && typeof (self as { importScripts?: unknown }).importScripts === "function") {
  self.addEventListener("message", adoptPort);
}
