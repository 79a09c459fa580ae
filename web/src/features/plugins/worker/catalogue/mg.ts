// Migu: search, lyrics and the built-in media resolver (needs the configured
// user id), which reads the stream address from the answer's "location"
// without following it.
import type { CatalogueHelpers, ResolvedMedia } from "../catalogue-seam";
import type { HelperConfig } from "./helper-config";
import { ORIGINS, refererOf } from "./origins";
import {
  PAGE_SIZE,
  artistsOf,
  boundedRaw,
  cleanText,
  firstText,
  getJson,
  getText,
  headerOf,
  isEndOf,
  isObj,
  listOf,
  lyricText,
  objOf,
  onePage,
  pageOf,
  send,
  text,
  type HelperCall,
  type Obj,
} from "./toolkit";

const O = ORIGINS.mg;
const UA = "Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36";
const HEADERS = { "User-Agent": UA, Referer: refererOf(O.web) };
const SEARCH_SWITCH = '{"song":1,"album":0,"singer":0,"tagSong":0,"mvSong":0,"songlist":0,"bestShow":1}';
const TONE: Record<string, string> = { "128k": "LQ", flac: "HQ", flac24bit: "SQ" };

function artworkOf(images: unknown): string | undefined {
  const list = listOf(images).filter(isObj);
  const pick =
    list.find((i) => text(i.imgSizeType) === "02") ?? list.find((i) => text(i.imgSizeType) === "01") ?? list[0];
  return pick ? text(pick.img) || undefined : undefined;
}

export function mgSong(call: HelperCall, r: Obj): Obj | null {
  const id = firstText(r.copyrightId, r.contentId, r.id);
  if (!id) return null;
  return {
    id,
    platform: call.platform,
    title: cleanText(r.name),
    artist: artistsOf(r.singers),
    album: cleanText(objOf(listOf(r.albums)[0]).name),
    artwork: artworkOf(r.imgItems),
    songId: text(r.id) || undefined,
    songmid: id,
    contentId: text(r.contentId) || undefined,
    copyrightId: text(r.copyrightId) || undefined,
    lrc: text(r.lyricUrl) || undefined,
    raw: boundedRaw(r, [
      "copyrightId",
      "contentId",
      "id",
      "name",
      "singers",
      "albums",
      "imgItems",
      "lyricUrl",
      "resourceType",
    ]),
  };
}

async function search(call: HelperCall, keyword: unknown, page: unknown, type: unknown) {
  const q = text(keyword).trim().slice(0, 200);
  if ((type !== undefined && type !== "music" && type !== "lyric") || q === "") return { isEnd: true, data: [] };
  const p = pageOf(page);
  const json = await getJson(call, O.app + "/MIGUM2.0/v1.0/content/search_all.do", {
    query: { text: q, pageNo: p, pageSize: PAGE_SIZE, searchSwitch: SEARCH_SWITCH },
    headers: { "User-Agent": UA, Referer: refererOf(O.webPlain) },
  });
  const result = objOf(json.songResultData);
  const entries = onePage(listOf(result.result));
  const data = entries.map((e) => (isObj(e) ? mgSong(call, e) : null)).filter((s): s is Obj => s !== null);
  return { isEnd: isEndOf(entries.length, p, result.totalCount, "search"), data };
}

async function getLyric(call: HelperCall, item: unknown) {
  const r = objOf(item);
  const address = firstText(r.lrc, r.lyricUrl);
  if (!/^https?:\/\//i.test(address)) return null;
  const rawLrc = lyricText(await getText(call, address, { headers: HEADERS }));
  return rawLrc ? { rawLrc, lrc: address } : null;
}

/** The stream address of a song from the answer's "location"; null without one. */
async function resolveMediaUrl(
  call: HelperCall,
  info: Record<string, unknown>,
  lxQuality: string,
): Promise<ResolvedMedia | null> {
  const userId = call.config.mg?.userId;
  const id = text(info.id);
  const contentId = text(info.contentId) || (/^[A-Za-z0-9_]{18}$/.test(id) ? id : "");
  if (!userId || !contentId) return null;
  const res = await send(call, O.stream + "/MIGUM2.0/v1.0/content/sub/listenSong.do", {
    query: {
      contentId,
      copyrightId: text(info.copyrightId) || "0",
      resourceType: text(info.resourceType) || "2",
      toneFlag: TONE[lxQuality] ?? "PQ",
      netType: "00",
      userId,
      ua: "Android_migu",
      version: "5.1",
      channel: "0",
    },
    headers: HEADERS,
    responseType: "text",
    redirect: "manual",
  });
  const location = headerOf(res, "location");
  if (!location || !/^https?:\/\//i.test(location)) return null;
  return { url: location, headers: { Referer: refererOf(O.web), "User-Agent": UA } };
}

const base: CatalogueHelpers = { searchTypes: ["music", "lyric"], methods: { search, getLyric } };

export const mgHelpers: CatalogueHelpers = {
  ...base,
  resolveMediaUrl,
  offered: (config: HelperConfig) => (config.mg?.userId ? { ...base, resolveMediaUrl } : base),
};
