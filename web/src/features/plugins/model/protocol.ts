// The messages between a script's worker and its host page. Nothing from the
// worker is trusted: the host checks every message with `parseWorkerMessage`.
import type { LxFailure, PluginUpdateAlert } from "./failure";
import { normalizeFailure, validateUpdateNotice } from "./failure";

export interface LxHttpRequest {
  url: string;
  method?: string;
  timeout?: number;
  responseType?: string;
  headers?: Record<string, string>;
  body?: unknown;
  binary?: number[];
  form?: Record<string, unknown>;
  formData?: Record<string, unknown>;
  /** "manual": a redirect answer is delivered as it is (status, headers) instead of followed. */
  redirect?: "follow" | "manual";
}

export interface LxHttpResponse {
  status: number;
  headers: Record<string, string>;
  data: unknown;
}

/** A delegate as the worker reports it (no hash or path yet). */
export interface PlainDelegate {
  platform: string;
  lxSourceKey?: string;
  lxQualities?: string[];
  sourceName?: string;
  version?: string;
  author?: string;
  description?: string;
  srcUrl?: string;
  defaultSearchType?: string;
  supportedSearchType?: string[];
  supportedMethod: string[];
}

export type LxHostMessage =
  | { type: "init_plugin"; id: string; code: string }
  | { type: "call_method"; id: string; platform: string; method: string; args: unknown[]; timeoutMs: number }
  | { type: "configure_helpers"; id: string; config: unknown }
  | { type: "cancel_call"; id: string }
  | { type: "host_response"; reqId: string; result?: LxHttpResponse; error?: LxFailure };

export type LxWorkerMessage =
  | { type: "init_success"; id: string; delegates: PlainDelegate[] }
  | { type: "init_error"; id: string; failure?: LxFailure; error: string }
  | { type: "call_success"; id: string; result: unknown }
  | { type: "call_error"; id: string; failure?: LxFailure; error: string }
  | { type: "host_request"; reqId: string; id?: string; payload: LxHttpRequest }
  | { type: "cancel_host_request"; reqId: string }
  | { type: "http_diagnostic"; id?: string; failure?: LxFailure }
  | { type: "callback_diagnostic"; stage: "http" | "timer" }
  | { type: "script_console"; level: string; failure?: LxFailure; id?: string }
  | { type: "update_alert"; notice: PluginUpdateAlert };

// Limits on what a worker may send. A message outside them is dropped.
export const MESSAGE_LIMITS = {
  idLength: 64,
  delegates: 32,
  textField: 4096,
  listField: 64,
  headerCount: 128,
  urlLength: 16 * 1024,
  /** The request payload, as JSON text. */
  payloadBytes: 8 * 1024 * 1024,
  /**
   * A call's answer: its size (characters of its texts plus one per value)
   * and its longest text. A sheet of 100,000 songs fits; the page never
   * holds more of a script's answer than this.
   */
  answerSize: 32 * 1024 * 1024,
  answerText: 1024 * 1024,
  answerDepth: 64,
} as const;

/**
 * Whether a value is plain data (texts, numbers, arrays, plain objects,
 * binary data, dates) within a size (characters of its texts and keys,
 * bytes of its binary data, one per value), a longest text and a nesting
 * depth. Stops at the first excess, so a huge value costs no more than the
 * limit to judge; shared and cyclic parts count each time they are reached.
 */
export function withinSize(
  value: unknown,
  size: number,
  longestText: number,
  depth: number = MESSAGE_LIMITS.answerDepth,
): boolean {
  let total = 0;
  const objects: Array<[object, number]> = [];
  // Texts and other plain values are counted where they are met; objects wait on the stack.
  const count = (v: unknown, level: number): boolean => {
    total += 1;
    if (typeof v === "string") {
      if (v.length > longestText) return false;
      total += v.length;
    } else if (typeof v === "object" && v !== null) {
      if (level >= depth) return false;
      objects.push([v, level]);
    }
    return total <= size;
  };
  if (!count(value, 0)) return false;
  while (objects.length > 0) {
    const [v, level] = objects.pop()!;
    if (ArrayBuffer.isView(v) || v instanceof ArrayBuffer) total += v.byteLength;
    else if (Array.isArray(v)) {
      for (const entry of v) if (!count(entry, level + 1)) return false;
    } else if (isPlainObject(v)) {
      for (const key of Object.keys(v)) {
        total += key.length;
        if (!count(v[key], level + 1)) return false;
      }
    } else if (!(v instanceof Date)) return false;
    if (total > size) return false;
  }
  return true;
}

/** A call's answer within its limits; a media address (a text or its `url`) no longer than a request's address. */
export function answerWithinLimits(method: string, result: unknown): boolean {
  if (!withinSize(result, MESSAGE_LIMITS.answerSize, MESSAGE_LIMITS.answerText)) return false;
  if (method !== "getMediaSource") return true;
  const url = typeof result === "string" ? result : isPlainObject(result) ? result.url : undefined;
  return typeof url !== "string" || url.length <= MESSAGE_LIMITS.urlLength;
}

const REQ_ID = /^req_\d{1,16}$/;
const MESSAGE_ID = /^(init|call)_\d{1,16}$/;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function shortText(value: unknown, max: number = MESSAGE_LIMITS.textField): string | undefined {
  return typeof value === "string" && value.length <= max ? value : undefined;
}

function textList(value: unknown): string[] | undefined {
  if (!Array.isArray(value) || value.length > MESSAGE_LIMITS.listField) return undefined;
  const out: string[] = [];
  for (const entry of value) {
    const text = shortText(entry, 256);
    if (text === undefined) return undefined;
    out.push(text);
  }
  return out;
}

function parseDelegate(value: unknown): PlainDelegate | undefined {
  if (!isPlainObject(value)) return undefined;
  const platform = shortText(value.platform, 256);
  const supportedMethod = textList(value.supportedMethod);
  if (!platform || platform.trim() === "" || !supportedMethod) return undefined;
  const delegate: PlainDelegate = { platform, supportedMethod };
  for (const key of [
    "lxSourceKey",
    "sourceName",
    "version",
    "author",
    "description",
    "srcUrl",
    "defaultSearchType",
  ] as const) {
    if (value[key] === undefined) continue;
    const text = shortText(value[key]);
    if (text === undefined) return undefined;
    delegate[key] = text;
  }
  for (const key of ["lxQualities", "supportedSearchType"] as const) {
    if (value[key] === undefined) continue;
    const list = textList(value[key]);
    if (!list) return undefined;
    delegate[key] = list;
  }
  return delegate;
}

function parseHeaders(value: unknown): Record<string, string> | undefined | null {
  if (value === undefined || value === null) return undefined;
  if (!isPlainObject(value)) return null;
  const entries = Object.entries(value);
  if (entries.length > MESSAGE_LIMITS.headerCount) return null;
  const out: Record<string, string> = {};
  for (const [name, v] of entries) {
    if (typeof v !== "string" && typeof v !== "number" && typeof v !== "boolean") return null;
    out[name] = String(v);
  }
  return out;
}

function byteArray(value: unknown): value is number[] {
  return Array.isArray(value) && value.every((b) => typeof b === "number" && Number.isInteger(b) && b >= 0 && b <= 255);
}

/** The request payload, or undefined when it is malformed or too large. */
export function parseHttpPayload(value: unknown): LxHttpRequest | undefined {
  if (!isPlainObject(value)) return undefined;
  const url = shortText(value.url, MESSAGE_LIMITS.urlLength);
  if (url === undefined) return undefined;
  if (!withinSize(value, MESSAGE_LIMITS.payloadBytes, MESSAGE_LIMITS.payloadBytes)) return undefined;
  const payload: LxHttpRequest = { url };
  if (value.method !== undefined) {
    const method = shortText(value.method, 64);
    if (method === undefined) return undefined;
    payload.method = method;
  }
  if (value.timeout !== undefined && value.timeout !== null) {
    if (typeof value.timeout !== "number") return undefined;
    payload.timeout = value.timeout;
  }
  if (value.responseType !== undefined && value.responseType !== null) {
    const responseType = shortText(value.responseType, 32);
    if (responseType === undefined) return undefined;
    payload.responseType = responseType;
  }
  if (value.redirect !== undefined && value.redirect !== null) {
    if (value.redirect !== "follow" && value.redirect !== "manual") return undefined;
    payload.redirect = value.redirect;
  }
  const headers = parseHeaders(value.headers);
  if (headers === null) return undefined;
  if (headers) payload.headers = headers;
  const bodies = ["body", "binary", "form", "formData"].filter((k) => value[k] !== undefined && value[k] !== null);
  if (bodies.length > 1) return undefined;
  if (value.body !== undefined && value.body !== null) payload.body = value.body;
  if (value.binary !== undefined && value.binary !== null) {
    if (!byteArray(value.binary)) return undefined;
    payload.binary = value.binary;
  }
  if (value.form !== undefined && value.form !== null) {
    if (!isPlainObject(value.form)) return undefined;
    payload.form = value.form;
  }
  if (value.formData !== undefined && value.formData !== null) {
    if (!isPlainObject(value.formData)) return undefined;
    payload.formData = value.formData;
  }
  return payload;
}

/**
 * Checks one message from a worker: its type, id forms, field types and
 * sizes, and the delegate count. Answers the typed message or undefined.
 */
export function parseWorkerMessage(data: unknown): LxWorkerMessage | undefined {
  const m = data === undefined || data === null ? {} : data;
  if (!isPlainObject(m)) return undefined;
  switch (m.type) {
    case "host_request": {
      if (typeof m.reqId !== "string" || !REQ_ID.test(m.reqId)) return undefined;
      let id: string | undefined;
      if (m.id !== undefined && m.id !== null) {
        if (typeof m.id !== "string" || !MESSAGE_ID.test(m.id)) return undefined;
        id = m.id;
      }
      const payload = parseHttpPayload(m.payload);
      if (!payload) return { type: "host_request", reqId: m.reqId, id, payload: { url: "" } };
      return { type: "host_request", reqId: m.reqId, id, payload };
    }
    case "cancel_host_request":
      return typeof m.reqId === "string" && REQ_ID.test(m.reqId)
        ? { type: "cancel_host_request", reqId: m.reqId }
        : undefined;
    case "http_diagnostic":
      return { type: "http_diagnostic", failure: normalizeFailure(m.failure) };
    case "callback_diagnostic":
      return m.stage === "http" || m.stage === "timer" ? { type: "callback_diagnostic", stage: m.stage } : undefined;
    case "script_console": {
      const level = shortText(m.level, 16) ?? "info";
      return { type: "script_console", level, failure: normalizeFailure(m.failure) };
    }
    case "update_alert": {
      const notice = isPlainObject(m.notice) ? validateUpdateNotice(m.notice) : undefined;
      return notice ? { type: "update_alert", notice } : undefined;
    }
    case "init_success": {
      if (typeof m.id !== "string" || !MESSAGE_ID.test(m.id)) return undefined;
      if (!Array.isArray(m.delegates) || m.delegates.length > MESSAGE_LIMITS.delegates) return undefined;
      const delegates: PlainDelegate[] = [];
      for (const raw of m.delegates) {
        const delegate = parseDelegate(raw);
        if (!delegate) return undefined;
        delegates.push(delegate);
      }
      return { type: "init_success", id: m.id, delegates };
    }
    case "init_error":
    case "call_error": {
      if (typeof m.id !== "string" || !MESSAGE_ID.test(m.id)) return undefined;
      const error = typeof m.error === "string" ? m.error.slice(0, 512) : "";
      return { type: m.type, id: m.id, failure: normalizeFailure(m.failure), error };
    }
    case "call_success":
      if (typeof m.id !== "string" || !MESSAGE_ID.test(m.id)) return undefined;
      return { type: "call_success", id: m.id, result: m.result };
    default:
      return undefined;
  }
}
