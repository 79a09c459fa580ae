// Qishui: song search through the partner search interface, with the
// in-car client's configured parameters, a shared client token, one device
// id per worker and per-keyword search contexts for paging.
import { LxRuntimeError, classifyFailure } from "../../model/failure";
import type { LxHttpResponse } from "../../model/protocol";
import type { CatalogueHelpers } from "../catalogue-seam";
import { QISHUI_CLIENT_KEYS, type HelperConfig, type QishuiConfig } from "./helper-config";
import { ORIGINS } from "./origins";
import {
  boundedRaw,
  cleanText,
  isObj,
  listOf,
  num,
  objOf,
  onePage,
  send,
  text,
  withQuery,
  type HelperCall,
  type Obj,
} from "./toolkit";

const O = ORIGINS.qs;
const PLATFORM_PATH = "/api/luna/v1/platform";
const TIMEOUT_MS = 30_000;
const CONTEXT_LIMIT = 20;
const TOKEN_FALLBACK_MS = 300_000;
const TOKEN_CAP_MS = 3_600_000;
const TOKEN_MARGIN_MS = 30_000;
const TOKEN_EXPIRED = 28001008;

/** A failure of the Qishui search: its text reaches the search page. */
class QishuiError extends LxRuntimeError {
  constructor(
    message: string,
    code: "invalid-response" | "http-status" | "timeout" | "network" | "cancelled" = "invalid-response",
    status?: number,
    readonly serviceCode?: number,
  ) {
    super({ code, ...(status !== undefined ? { status } : {}) }, message);
  }
}

/** 19 decimal digits, drawn as text (a Number would lose digits). */
export function drawDeviceId(
  random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n)),
): string {
  const bytes = random(19);
  let out = String(1 + (bytes[0] % 9));
  for (let i = 1; i < 19; i += 1) out += String(bytes[i] % 10);
  return out;
}

/** A random (version 4) UUID; the worker's frame is not always a secure context, so no `randomUUID`. */
function randomUuid(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return (
    hex.slice(0, 8) + "-" + hex.slice(8, 12) + "-" + hex.slice(12, 16) + "-" + hex.slice(16, 20) + "-" + hex.slice(20)
  );
}

interface SearchContext {
  id: string;
  cursors: Map<number, string>;
}

interface TokenState {
  pending?: Promise<string>;
  token?: string;
  expiresAt: number;
}

/** One worker's Qishui state: device id, token and search contexts. */
export function makeQsHelpers(now: () => number = Date.now): CatalogueHelpers {
  const deviceId = drawDeviceId();
  const token: TokenState = { expiresAt: 0 };
  const contexts = new Map<string, SearchContext>();

  function address(config: QishuiConfig, host: string, path: string, params: Obj): string {
    const query: Obj = {};
    for (const key of QISHUI_CLIENT_KEYS) query[key] = config[key];
    Object.assign(query, { device_platform: "android", resolution: "1920x1080", os_version: "13", ac: "wifi" });
    Object.assign(query, {
      device_id: deviceId,
      did: deviceId,
      iid: deviceId,
      vehicle_id: "qishui-" + deviceId,
      _timestamp: Math.floor(now() / 1000),
      _nonce: crypto.getRandomValues(new Uint16Array(1))[0],
    });
    return withQuery(host + PLATFORM_PATH + path, { ...query, ...params });
  }

  async function request(
    call: HelperCall,
    config: QishuiConfig,
    host: string,
    path: string,
    options: { params?: Obj; body?: Obj; accessToken?: string },
  ): Promise<Obj> {
    const headers: Record<string, string> = { "User-Agent": "LunaOpenSDK/1.0.10" };
    if (options.body) headers["Content-Type"] = "application/json";
    if (options.accessToken) headers["access-token"] = options.accessToken;
    let res: LxHttpResponse;
    try {
      res = await send(call, address(config, host, path, options.params ?? {}), {
        method: options.body ? "POST" : "GET",
        headers,
        body: options.body,
        timeout: TIMEOUT_MS,
      });
    } catch (error) {
      const failure = classifyFailure(error, "network");
      if (failure.code === "cancelled") throw error;
      if (failure.code === "timeout") throw new QishuiError("汽水搜索请求超时，请重试或检查网络设置", "timeout");
      throw new QishuiError("汽水搜索服务连接失败，请检查网络或稍后重试", "network");
    }
    if (!(res.status >= 200 && res.status <= 299))
      throw new QishuiError(
        "汽水搜索请求失败（HTTP " + res.status + "），请稍后重试",
        "http-status",
        res.status >= 100 && res.status <= 599 ? res.status : undefined,
      );
    if (!isObj(res.data)) throw new QishuiError("汽水搜索接口返回空响应或无效数据，请稍后重试");
    const json = res.data;
    const errNo = json.err_no === undefined ? 0 : json.err_no;
    const errorCode = objOf(json.data).error_code === undefined ? 0 : objOf(json.data).error_code;
    if (typeof errNo !== "number" || typeof errorCode !== "number")
      throw new QishuiError("汽水搜索接口返回了无法识别的数据，请稍后重试");
    const code = errNo !== 0 ? errNo : errorCode;
    if (code !== 0)
      throw new QishuiError(
        "汽水搜索服务暂不可用（错误码 " + code + "），请稍后重试",
        "invalid-response",
        undefined,
        code,
      );
    return json;
  }

  async function fetchToken(call: HelperCall, config: QishuiConfig): Promise<string> {
    const json = await request(call, config, O.open, "/client/token/get/", { params: { trigger_type: "cold_start" } });
    const data = objOf(json.data);
    const value = json.client_token ?? data.client_token;
    if (typeof value !== "string" || value === "") throw new QishuiError("汽水搜索客户端初始化失败，请稍后重试");
    const at = now();
    const expires = num(json.expires_time ?? data.expires_time);
    const fromAnswer = expires !== undefined ? expires * 1000 - TOKEN_MARGIN_MS : NaN;
    token.token = value;
    token.expiresAt = Math.min(
      Number.isFinite(fromAnswer) && fromAnswer > at ? fromAnswer : at + TOKEN_FALLBACK_MS,
      at + TOKEN_CAP_MS,
    );
    return value;
  }

  async function clientToken(call: HelperCall, config: QishuiConfig): Promise<string> {
    for (let attempt = 0; ; attempt += 1) {
      if (token.token && now() < token.expiresAt) return token.token;
      if (!token.pending) {
        const pending = fetchToken(call, config).finally(() => {
          if (token.pending === pending) token.pending = undefined;
        });
        token.pending = pending;
      }
      try {
        return await token.pending;
      } catch (error) {
        // Another call's cancelled token request: ask again under this call.
        if (attempt === 0 && classifyFailure(error).code === "cancelled") continue;
        throw error;
      }
    }
  }

  function forgetToken(): void {
    token.token = undefined;
    token.expiresAt = 0;
  }

  function startContext(keyword: string): SearchContext {
    contexts.delete(keyword);
    while (contexts.size >= CONTEXT_LIMIT) contexts.delete(contexts.keys().next().value as string);
    const context: SearchContext = { id: randomUuid(), cursors: new Map([[1, "0"]]) };
    contexts.set(keyword, context);
    return context;
  }

  function artworkOf(value: unknown): string | undefined {
    if (typeof value === "string") return value || undefined;
    if (!isObj(value)) return undefined;
    if (typeof value.uri === "string" && typeof value.template_prefix === "string") {
      return O.image + "/img/" + value.uri + "~" + value.template_prefix + "-resize:960:960.png";
    }
    const first = text(listOf(value.urls)[0]);
    if (!first) return undefined;
    return typeof value.uri === "string" && !first.includes(value.uri) ? first + value.uri : first;
  }

  function songOf(call: HelperCall, track: Obj): Obj {
    const info = objOf(track.base_info);
    const related = objOf(track.related_info);
    const id = info.id as string;
    const artists = listOf(related.artist_links)
      .filter((a): a is Obj => isObj(a) && typeof a.name === "string")
      .map((a) => cleanText(a.name))
      .filter((n) => n !== "");
    const ms = num(info.duration_ms ?? track.duration_ms);
    return {
      id,
      platform: call.platform,
      title: cleanText(info.name),
      artist: artists.length > 0 ? artists.join(" / ") : "未知歌手",
      album: cleanText(objOf(related.album_link).name),
      artwork: artworkOf(objOf(track.display_info).cover_url ?? track.cover_url),
      duration: ms !== undefined && ms > 0 ? ms / 1000 : undefined,
      songmid: id,
      songId: id,
      vid: text(info.vid ?? track.vid) || undefined,
      raw: boundedRaw(track, ["base_info", "related_info", "display_info", "cover_url", "duration_ms"]),
    };
  }

  async function search(call: HelperCall, keyword: unknown, page: unknown, type: unknown) {
    const config = call.config.qs;
    const q = text(keyword).trim().slice(0, 200);
    if (!config || (type !== undefined && type !== "music") || q === "") return { isEnd: true, data: [] };
    if (typeof page !== "number" || !Number.isInteger(page) || page < 1) throw new QishuiError("汽水搜索页码无效");
    const context = page === 1 ? startContext(q) : contexts.get(q);
    const cursor = context?.cursors.get(page);
    if (!context || cursor === undefined) throw new QishuiError("汽水搜索分页已失效，请重新搜索");
    const body = {
      q,
      cursor,
      search_id: context.id,
      from_search_id: context.id,
      search_method: "input",
      search_type: "track",
      search_scene: "normal",
      scene_name: "search",
      ab_param: "",
      last_viewed_media: {},
      common_params: {},
    };
    let json: Obj;
    try {
      json = await request(call, config, O.search, "/search/", { body, accessToken: await clientToken(call, config) });
    } catch (error) {
      if (!(error instanceof QishuiError) || error.serviceCode !== TOKEN_EXPIRED) throw error;
      forgetToken();
      json = await request(call, config, O.search, "/search/", { body, accessToken: await clientToken(call, config) });
    }
    const data = objOf(json.data);
    if (!Array.isArray(data.result_groups)) throw new QishuiError("汽水搜索接口缺少结果列表，请稍后重试");
    const group = data.result_groups.find((g) => isObj(g) && g.id === "tracks") as Obj | undefined;
    if (!group) return { isEnd: true, data: [] };
    if (!Array.isArray(group.data)) throw new QishuiError("汽水搜索结果格式异常，请稍后重试");
    const songs: Obj[] = [];
    for (const entry of onePage(group.data)) {
      const track = objOf(objOf(objOf(entry).entity).track);
      const info = objOf(track.base_info);
      if (typeof info.id !== "string" || info.id === "" || typeof info.name !== "string")
        throw new QishuiError("汽水搜索结果缺少歌曲信息，请稍后重试");
      songs.push(songOf(call, track));
    }
    const hasMore = (group.has_more ?? data.has_more) === true && songs.length > 0;
    if (hasMore) {
      const next = group.next_cursor ?? data.next_cursor;
      const nextText =
        typeof next === "number" && Number.isFinite(next) ? String(next) : typeof next === "string" ? next : "";
      if (nextText === "" || nextText === cursor) throw new QishuiError("汽水搜索分页数据异常，请重新搜索");
      context.cursors.set(page + 1, nextText);
    }
    return { isEnd: !hasMore, data: songs };
  }

  const base: CatalogueHelpers = { searchTypes: ["music"], methods: { search } };
  return { ...base, offered: (config: HelperConfig) => (config.qs ? base : { searchTypes: [], methods: {} }) };
}

export const qsHelpers = makeQsHelpers();
