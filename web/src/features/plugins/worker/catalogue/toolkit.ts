// The shared parts of the built-in catalogue helpers: requests through the
// worker's relay path (status and JSON checks), reading loosely typed service
// answers, clean texts, artists, durations, lyric texts, share links, paging
// and the bounds every answer is held to.
import { lxError } from "../../model/failure";
import type { LxHttpResponse } from "../../model/protocol";
import type { HelperConfig } from "./helper-config";

export const PAGE_SIZE = 30;
export const IMPORT_LIMIT = 100_000;
/**
 * A sheet above the import limit is refused in words rather than cut short
 * without one; `service` begins the text ("酷我音乐"), which the worker
 * hands on as the helper's own message.
 */
export const tooManySongs = (service: string) =>
  lxError("invalid-response", {}, service + "歌单超出单个歌单的曲目上限");
export const REQUEST_TIMEOUT_MS = 15_000;
const SHARE_LINK_TIMEOUT_MS = 10_000;
const SHARE_LINK_HOPS = 10;
/** A song's `raw` record above this size keeps only the fields the helpers read. */
export const RAW_LIMIT = 64 * 1024;
const TEXT_LIMIT = 1_000;
export const LONG_TEXT_LIMIT = 4_000;
export const DEFAULT_UA = "Mozilla/5.0";

export type Obj = Record<string, unknown>;

/** One request as the worker sends it to the relay. */
export interface RelayRequest {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  timeout?: number;
  body?: unknown;
  form?: Record<string, unknown>;
  responseType?: "text";
  redirect?: "manual";
}

/** What a helper method gets besides its arguments: its call's request path and the values it may use. */
export interface HelperCall {
  /** The delegate's platform. */
  platform: string;
  config: HelperConfig;
  /** Sends one request as part of the call (its deadline and cancellation). */
  send(request: RelayRequest): Promise<LxHttpResponse>;
  /** The clock and the pause of long mappings; the thread's own by default. */
  slicing?: Slicing;
}

/** How long a helper's mapping holds the thread before it lets other work in (a probe, a cancel). */
export const SLICE_MS = 10;

export interface Slicing {
  now(): number;
  /** Lets the messages and timers that are due run. */
  pause(): Promise<void>;
}

export const threadSlicing: Slicing = {
  now: () => performance.now(),
  pause: () =>
    new Promise<void>((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    }),
};

/**
 * The entries mapped, nulls dropped. A long list (a whole imported sheet)
 * is mapped in slices of about SLICE_MS with a pause between them, so the
 * worker answers its host's probes meanwhile however slow the machine is.
 */
export async function mapSliced<R>(
  call: HelperCall,
  entries: readonly unknown[],
  map: (entry: unknown) => R | null,
): Promise<R[]> {
  const slicing = call.slicing ?? threadSlicing;
  const out: R[] = [];
  let sliceStart = slicing.now();
  for (const entry of entries) {
    const mapped = map(entry);
    if (mapped !== null) out.push(mapped);
    if (slicing.now() - sliceStart >= SLICE_MS) {
      await slicing.pause();
      sliceStart = slicing.now();
    }
  }
  return out;
}

export interface HelperRequest extends Omit<RelayRequest, "url"> {
  query?: Record<string, unknown>;
}

// ---- reading values --------------------------------------------------------------------

export function isObj(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !ArrayBuffer.isView(value);
}

export const objOf = (value: unknown): Obj => (isObj(value) ? value : {});
export const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** A number, or a text holding one; anything else is absent. */
export function num(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && /^\s*-?\d+(\.\d+)?\s*$/.test(value)) {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

/** A text or a finite number as text; anything else is the empty text. */
export function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

/** The first value that gives a non-empty text. */
export function firstText(...values: unknown[]): string {
  for (const v of values) {
    const t = text(v);
    if (t !== "") return t;
  }
  return "";
}

export function firstNum(...values: unknown[]): number | undefined {
  for (const v of values) {
    const n = num(v);
    if (n !== undefined) return n;
  }
  return undefined;
}

export const positive = (n: number | undefined): number | undefined => (n !== undefined && n > 0 ? n : undefined);

// ---- texts ---------------------------------------------------------------------------------

/** Removes HTML tags in one pass (an unclosed "<" keeps the rest as text). */
function stripTags(input: string): string {
  let out = "";
  let i = 0;
  while (i < input.length) {
    const open = input.indexOf("<", i);
    if (open < 0) {
      out += input.slice(i);
      break;
    }
    const close = input.indexOf(">", open + 1);
    if (close < 0) {
      out += input.slice(i);
      break;
    }
    out += input.slice(i, open);
    i = close + 1;
  }
  return out;
}

/** Clean text: tags removed, "&nbsp;" and "&amp;" decoded, trimmed, cut. */
export function cleanText(value: unknown, max = TEXT_LIMIT): string {
  const t = text(value);
  if (t === "") return "";
  return stripTags(t.length > max * 4 ? t.slice(0, max * 4) : t)
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&")
    .trim()
    .slice(0, max);
}

export const UNKNOWN_ARTIST = "未知歌手";

/** Artist names of a list (texts, or `name`, `singername`, `author_name`) joined by " / ". */
export function artistsOf(value: unknown): string {
  if (Array.isArray(value)) {
    const names = value
      .slice(0, 50)
      .map((a) => (typeof a === "string" ? a : isObj(a) ? firstText(a.name, a.singername, a.author_name) : ""))
      .map((n) => cleanText(n))
      .filter((n) => n !== "");
    if (names.length > 0) return names.join(" / ");
    return UNKNOWN_ARTIST;
  }
  const t = cleanText(value);
  return t !== "" ? t : UNKNOWN_ARTIST;
}

/** Seconds from a positive number of seconds or milliseconds (above 10,000). */
export function durationOf(value: unknown): number | undefined {
  const n = num(value);
  if (n === undefined || n <= 0) return undefined;
  return Math.round(n > 10_000 ? n / 1000 : n);
}

const LYRIC_LIMIT = 256 * 1024;

/** Lyric text: numeric references and a few entities decoded, trimmed; empty → undefined. */
export function lyricText(value: unknown): string | undefined {
  const t = text(value);
  if (t === "") return undefined;
  const decoded = t
    .slice(0, LYRIC_LIMIT)
    .replace(/&#(\d{1,8});/g, (whole, digits: string) => {
      const code = Number(digits);
      // Outside Unicode or a lone surrogate: not a character, so it stays text.
      if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
      return String.fromCodePoint(code);
    })
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&")
    .trim();
  return decoded === "" ? undefined : decoded;
}

// ---- ids, pages ----------------------------------------------------------------------------

const PATH_ID = /^[A-Za-z0-9_-]{1,128}$/;
const DIGITS_ID = /^\d{1,20}$/;

/** An id that may go into a path: letters, digits, "_" and "-" (or digits only). */
export function pathId(value: unknown, digitsOnly = false): string | undefined {
  const t = text(value);
  return (digitsOnly ? DIGITS_ID : PATH_ID).test(t) ? t : undefined;
}

/** A page number: a whole number of at least 1, else 1. */
export function pageOf(value: unknown): number {
  const n = num(value);
  return n !== undefined && Number.isInteger(n) && n >= 1 && n <= 100_000 ? n : 1;
}

/**
 * The end of a paged list: fewer entries than a page, or page × size reaching
 * the total. For searches an unknown total ends the list; for chart, tag and
 * sheet pages only a positive total does.
 */
export function isEndOf(
  count: number,
  page: number,
  total: unknown,
  kind: "search" | "detail",
  size = PAGE_SIZE,
): boolean {
  if (count < size) return true;
  const t = num(total);
  if (kind === "search") return page * size >= (t ?? 0);
  return t !== undefined && t > 0 && page * size >= t;
}

/** At most one page of entries. */
export const onePage = <T>(entries: T[], size = PAGE_SIZE): T[] =>
  entries.length > size ? entries.slice(0, size) : entries;

/** The record as `raw`: whole when small, else only the named fields. */
export function boundedRaw(record: Obj, fields: readonly string[]): Obj {
  let size = 0;
  try {
    size = JSON.stringify(record).length;
  } catch {
    size = Infinity;
  }
  if (size <= RAW_LIMIT) return record;
  const out: Obj = {};
  for (const f of fields) {
    const v = record[f];
    if (v === undefined) continue;
    if (typeof v === "string") out[f] = v.slice(0, TEXT_LIMIT);
    else if (typeof v !== "object" || v === null) out[f] = v;
    else {
      try {
        if (JSON.stringify(v).length <= 4096) out[f] = v;
      } catch {
        /* left out */
      }
    }
  }
  return out;
}

// ---- requests --------------------------------------------------------------------------------

/** The address with the query appended ("?" or "&"); absent values skipped; values percent-encoded. */
export function withQuery(url: string, query?: Record<string, unknown>): string {
  if (!query) return url;
  const parts: string[] = [];
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined || v === null) continue;
    parts.push(encodeURIComponent(k) + "=" + encodeURIComponent(typeof v === "string" ? v : String(v)));
  }
  if (parts.length === 0) return url;
  return url + (url.includes("?") ? "&" : "?") + parts.join("&");
}

function relayRequest(url: string, options: HelperRequest): RelayRequest {
  const { query, ...rest } = options;
  return { timeout: REQUEST_TIMEOUT_MS, method: "GET", ...rest, url: withQuery(url, query) };
}

/** Sends the request; the answer whatever its status. */
export function send(call: HelperCall, url: string, options: HelperRequest = {}): Promise<LxHttpResponse> {
  return call.send(relayRequest(url, options));
}

export function checkStatus(res: LxHttpResponse): LxHttpResponse {
  if (!(res.status >= 200 && res.status <= 299))
    throw lxError("http-status", { status: res.status >= 100 && res.status <= 599 ? res.status : undefined });
  return res;
}

/** The answer's JSON object; a status outside 200–299 or any other body fails. */
export function jsonOf(res: LxHttpResponse): Obj {
  checkStatus(res);
  if (isObj(res.data)) return res.data;
  if (typeof res.data === "string" && res.data.trim().startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(res.data);
      if (isObj(parsed)) return parsed;
    } catch {
      /* not JSON */
    }
  }
  throw lxError("invalid-response");
}

export async function getJson(call: HelperCall, url: string, options: HelperRequest = {}): Promise<Obj> {
  return jsonOf(await send(call, url, options));
}

/**
 * The answer's text body; a status outside 200–299 fails, and so does an
 * HTML page unless it is what was asked for.
 */
export async function getText(
  call: HelperCall,
  url: string,
  options: HelperRequest & { html?: boolean } = {},
): Promise<string> {
  const { html, ...rest } = options;
  const res = checkStatus(await send(call, url, { ...rest, responseType: "text" }));
  if (typeof res.data !== "string") throw lxError("invalid-response");
  const type = headerOf(res, "content-type") ?? "";
  if (!html && (/html/i.test(type) || /^\s*(<!doctype html|<html)/i.test(res.data.slice(0, 128))))
    throw lxError("invalid-response", { content: "html" });
  return res.data;
}

// ---- share links --------------------------------------------------------------------------------

/** The first http(s) address in a text: up to white space, quotes, angle brackets or "，。；、". */
export function firstAddress(input: string): string | undefined {
  const m = /https?:\/\/[^\s"'<>，。；、]+/i.exec(input);
  return m?.[0];
}

/** A query parameter of an address, from its query, else from its fragment. */
export function addressParam(address: string, names: readonly string[]): string | undefined {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return undefined;
  }
  const fragment = url.hash.includes("?") ? url.hash.slice(url.hash.indexOf("?") + 1) : url.hash.slice(1);
  const sources = [url.searchParams, new URLSearchParams(fragment)];
  for (const params of sources) {
    for (const name of names) {
      const v = params.get(name);
      if (v && v.trim() !== "") return v.trim();
    }
  }
  return undefined;
}

/** The path of an address (empty when it does not parse). */
export function addressPath(address: string): string {
  try {
    const url = new URL(address);
    return url.pathname + (url.hash.startsWith("#/") ? url.hash.slice(1).split("?")[0] : "");
  } catch {
    return "";
  }
}

/** A bare id: four or more digits. */
export function bareId(input: string): string | undefined {
  const t = input.trim();
  return /^\d{4,20}$/.test(t) ? t : undefined;
}

/**
 * Where a share text leads: its first address followed through its
 * redirects (at most ten, each read by hand), else the trimmed text. When
 * following fails the address as found is used.
 */
export async function followShareLink(call: HelperCall, input: unknown): Promise<string> {
  const t = text(input).slice(0, 4096);
  const found = firstAddress(t);
  if (!found) return t.trim();
  let current = found;
  try {
    for (let hop = 0; hop <= SHARE_LINK_HOPS; hop += 1) {
      const res = await call.send({
        url: current,
        method: "GET",
        timeout: SHARE_LINK_TIMEOUT_MS,
        responseType: "text",
        headers: { "User-Agent": DEFAULT_UA },
        redirect: "manual",
      });
      const location = res.status >= 300 && res.status <= 399 ? headerOf(res, "location") : undefined;
      if (!location) return current;
      if (hop === SHARE_LINK_HOPS) return found;
      const next = new URL(location, current);
      if (next.protocol !== "http:" && next.protocol !== "https:") return found;
      current = next.href;
    }
  } catch {
    return found;
  }
  return found;
}

/** A response header by name, any case. */
export function headerOf(res: LxHttpResponse, name: string): string | undefined {
  const lower = name.toLowerCase();
  for (const [k, v] of Object.entries(res.headers ?? {}))
    if (k.toLowerCase() === lower && typeof v === "string") return v;
  return undefined;
}

// ---- result shapes -----------------------------------------------------------------------------

export interface Card {
  id: string;
  platform: string;
  title: string;
  artwork?: string;
  description?: string;
  worksNum?: number;
  playCount?: number;
  artist?: string;
  createAt?: number;
  raw: Obj;
}

export interface Tag {
  id: string;
  platform: "";
  title: string;
}

export interface TagGroup {
  title: string;
  data: Tag[];
}

export const tag = (id: unknown, title: unknown): Tag => ({ id: text(id), platform: "", title: cleanText(title) });

/** A tag list: empty groups dropped, at most 8 pinned. */
export function tagList(groups: TagGroup[], pinned: Tag[]): { pinned: Tag[]; data: TagGroup[] } {
  return { pinned: pinned.slice(0, 8), data: groups.filter((g) => g.data.length > 0) };
}

export const allTags = (groups: TagGroup[]): Tag[] => groups.flatMap((g) => g.data);

/** Cards that can be opened: one whose id field was missing or of another type has an empty id and goes. */
export const withIds = <T extends { id: string }>(cards: T[]): T[] => cards.filter((card) => card.id !== "");

/** Chart list: one group, or none when it holds no card. */
export const chartGroups = (title: string, cards: Card[]) => (cards.length > 0 ? [{ title, data: cards }] : []);
