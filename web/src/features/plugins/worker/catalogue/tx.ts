// QQ Music: search, lyrics, charts, recommended sheets, sheets and sheet import.
import { LxRuntimeError, classifyFailure, lxError } from "../../model/failure";
import type { LxHttpResponse } from "../../model/protocol";
import { ORIGINS, refererOf } from "./origins";
import {
  DEFAULT_UA,
  IMPORT_LIMIT,
  LONG_TEXT_LIMIT,
  PAGE_SIZE,
  addressParam,
  addressPath,
  allTags,
  artistsOf,
  bareId,
  boundedRaw,
  chartGroups,
  cleanText,
  durationOf,
  firstAddress,
  firstNum,
  firstText,
  getJson,
  isEndOf,
  isObj,
  listOf,
  lyricText,
  num,
  objOf,
  onePage,
  pageOf,
  pathId,
  send,
  tag,
  tagList,
  text,
  type Card,
  type HelperCall,
  type Obj,
  type TagGroup,
  withIds,
} from "./toolkit";
import type { CatalogueHelpers } from "../catalogue-seam";

const O = ORIGINS.tx;
const HEADERS = { "User-Agent": DEFAULT_UA, Referer: refererOf(O.web) };
const SONG_FIELDS = [
  "songmid",
  "mid",
  "songId",
  "songid",
  "id",
  "songname",
  "name",
  "singer",
  "albumname",
  "album",
  "albummid",
  "interval",
  "media_mid",
  "strMediaMid",
  "file",
];
const IMPORT_CHUNK = 200;

export function txSong(call: HelperCall, r: Obj): Obj | null {
  const id = firstText(r.songmid, r.mid, r.songId, r.songid, r.id);
  if (!id) return null;
  const albummid = pathId(r.albummid);
  return {
    id,
    platform: call.platform,
    title: cleanText(firstText(r.songname, r.name)),
    artist: artistsOf(r.singer),
    album: cleanText(firstText(r.albumname, objOf(r.album).name)),
    artwork: albummid ? O.image + "/music/photo_new/T002R300x300M000" + albummid + ".jpg" : undefined,
    duration: durationOf(r.interval),
    songmid: id,
    songId: firstText(r.songid, r.songId, r.id) || undefined,
    media_mid: text(r.media_mid) || undefined,
    strMediaMid: firstText(r.strMediaMid, objOf(r.file).media_mid, r.media_mid) || undefined,
    raw: boundedRaw(r, SONG_FIELDS),
  };
}

function txCard(call: HelperCall, r: Obj): Card {
  return {
    id: firstText(r.dissid, r.tid, r.id),
    platform: call.platform,
    title: cleanText(firstText(r.dissname, r.title, r.topTitle)),
    artwork: firstText(r.imgurl, r.picUrl, r.logo) || undefined,
    description: cleanText(firstText(r.introduction, r.desc), LONG_TEXT_LIMIT) || undefined,
    worksNum: firstNum(r.songnum, r.song_count),
    playCount: firstNum(r.listennum, r.listenCount),
    artist: cleanText(firstText(objOf(r.creator).name, r.nickname)) || undefined,
    raw: boundedRaw(r, ["dissid", "tid", "id", "dissname", "title", "topTitle", "imgurl", "picUrl", "logo"]),
  };
}

const songsOf = (call: HelperCall, entries: unknown[]) =>
  entries.map((e) => (isObj(e) ? txSong(call, e) : null)).filter((s): s is Obj => s !== null);

async function search(call: HelperCall, keyword: unknown, page: unknown, type: unknown) {
  const q = text(keyword).trim().slice(0, 200);
  if ((type !== undefined && type !== "music" && type !== "lyric") || q === "") return { isEnd: true, data: [] };
  const p = pageOf(page);
  const json = await getJson(call, O.api + "/soso/fcgi-bin/client_search_cp", {
    query: { format: "json", w: q, p, n: PAGE_SIZE },
    headers: { "User-Agent": DEFAULT_UA },
  });
  const song = objOf(objOf(json.data).song);
  if (num(json.code) !== 0 || !Array.isArray(song.list)) throw lxError("invalid-response");
  const entries = onePage(song.list);
  const data = songsOf(call, entries);
  return { isEnd: isEndOf(entries.length, p, song.totalnum, "search"), data };
}

async function getLyric(call: HelperCall, item: unknown) {
  const r = objOf(item);
  const songmid = firstText(r.songmid, r.media_mid, r.strMediaMid, r.id);
  if (!songmid) return null;
  const json = await getJson(call, O.api + "/lyric/fcgi-bin/fcg_query_lyric_new.fcg", {
    query: { songmid, format: "json", nobase64: 1 },
    headers: HEADERS,
  });
  const rawLrc = lyricText(json.lyric);
  const translation = lyricText(json.trans);
  return rawLrc || translation ? { rawLrc, translation } : null;
}

async function getTopLists(call: HelperCall) {
  const json = await getJson(call, O.api + "/v8/fcg-bin/fcg_myqq_toplist.fcg", {
    query: { format: "json" },
    headers: HEADERS,
  });
  const cards = listOf(objOf(json.data).topList)
    .filter((e): e is Obj => isObj(e) && text(e.id) !== "" && text(e.topTitle) !== "")
    .slice(0, 500)
    .map((e) => txCard(call, e));
  return chartGroups("QQ音乐", cards);
}

async function getTopListDetail(call: HelperCall, chart: unknown, page: unknown) {
  const c = objOf(chart);
  const topid = firstText(objOf(c.raw).id, c.id);
  const p = pageOf(page);
  if (!topid) return { topListItem: c, musicList: [], isEnd: true };
  const json = await getJson(call, O.api + "/v8/fcg-bin/fcg_v8_toplist_cp.fcg", {
    query: { format: "json", topid, page: "detail", type: "top", song_begin: (p - 1) * PAGE_SIZE, song_num: PAGE_SIZE },
    headers: HEADERS,
  });
  const entries = onePage(listOf(json.songlist))
    .map((e) => (isObj(e) && isObj(e.data) ? e.data : e))
    .filter((e): e is Obj => isObj(e) && (text(e.songmid) !== "" || text(e.songid) !== ""));
  const info = objOf(json.topinfo);
  const item: Obj = { ...c };
  if (text(info.pic_v12)) item.artwork = text(info.pic_v12);
  if (text(info.info)) item.description = cleanText(info.info, LONG_TEXT_LIMIT);
  const count = listOf(json.songlist).length;
  return {
    topListItem: item,
    musicList: songsOf(call, entries),
    isEnd: isEndOf(Math.min(count, PAGE_SIZE), p, json.total_song_num, "detail"),
  };
}

async function getRecommendSheetTags(call: HelperCall) {
  const json = await getJson(call, O.api + "/splcloud/fcgi-bin/fcg_get_diss_tag_conf.fcg", {
    query: { format: "json" },
    headers: HEADERS,
  });
  const groups: TagGroup[] = listOf(objOf(json.data).categories)
    .slice(0, 100)
    .filter(isObj)
    .map((g) => ({
      title: cleanText(g.categoryGroupName),
      data: listOf(g.items)
        .slice(0, 500)
        .filter((t): t is Obj => isObj(t) && text(t.categoryId) !== "" && text(t.categoryName) !== "")
        .map((t) => tag(t.categoryId, t.categoryName)),
    }));
  return tagList(groups, allTags(groups));
}

async function getRecommendSheetsByTag(call: HelperCall, tagItem: unknown, page: unknown) {
  const id = text(objOf(tagItem).id);
  const p = pageOf(page);
  const sin = (p - 1) * PAGE_SIZE;
  const json = await getJson(call, O.api + "/splcloud/fcgi-bin/fcg_get_diss_by_tag.fcg", {
    query: {
      format: "json",
      categoryId: id === "" || id === "all" ? "10000000" : id,
      sortId: 5,
      sin,
      ein: sin + PAGE_SIZE - 1,
    },
    headers: HEADERS,
  });
  const data = objOf(json.data);
  const entries = onePage(listOf(data.list)).filter(isObj);
  const sum = num(data.sum);
  return {
    isEnd: entries.length < PAGE_SIZE || (sum !== undefined && sin + entries.length >= sum),
    data: withIds(entries.map((e) => txCard(call, e))),
  };
}

async function getMusicSheetInfo(call: HelperCall, sheet: unknown, page: unknown) {
  const s = objOf(sheet);
  const disstid = firstText(objOf(s.raw).dissid, s.id);
  const p = pageOf(page);
  if (!disstid) return null;
  const json = await getJson(call, O.api + "/qzone/fcg-bin/fcg_ucc_getcdinfo_byids_cp.fcg", {
    query: {
      type: 1,
      json: 1,
      utf8: 1,
      onlysong: 0,
      disstid,
      format: "json",
      g_tk: 5381,
      loginUin: 0,
      hostUin: 0,
      inCharset: "utf8",
      outCharset: "utf-8",
      notice: 0,
      platform: "yqq",
      needNewCode: 0,
    },
    headers: HEADERS,
  });
  const cd = listOf(json.cdlist)[0];
  if (!isObj(cd)) return null;
  const all = listOf(cd.songlist);
  const start = (p - 1) * PAGE_SIZE;
  const slice = all.slice(start, start + PAGE_SIZE).filter(isObj);
  const card = txCard(call, cd);
  const sheetItem: Obj = { ...s };
  for (const [k, v] of Object.entries(card))
    if (v !== undefined && v !== "" && k !== "id" && k !== "platform") sheetItem[k] = v;
  return { sheetItem, musicList: songsOf(call, slice), isEnd: start + PAGE_SIZE >= all.length };
}

// ---- sheet import ------------------------------------------------------------------------------

const IMPORT_FAILED = "QQ 音乐歌单接口响应异常，请稍后重试";
const importError = (message: string, code: "invalid-response" | "http-status" = "invalid-response", status?: number) =>
  new LxRuntimeError({ code, ...(status !== undefined ? { status } : {}) }, message);

function sheetIdOf(input: unknown): string | undefined {
  const t = text(input).slice(0, 4096);
  const address = firstAddress(t);
  let id: string | undefined;
  if (address) {
    id = /\/playlist\/(\d+)/.exec(addressPath(address))?.[1] ?? addressParam(address, ["disstid", "id", "dirid"]);
  } else {
    id = bareId(t);
  }
  const n = num(id);
  return id && /^\d+$/.test(id) && n !== undefined && n > 0 ? String(n) : undefined;
}

async function importChunk(call: HelperCall, disstid: string, begin: number): Promise<Obj> {
  let res: LxHttpResponse;
  try {
    res = await send(call, O.unified + "/cgi-bin/musicu.fcg", {
      method: "POST",
      headers: { ...HEADERS, "Content-Type": "application/json" },
      body: {
        comm: { ct: 24, cv: 0, uin: "0", format: "json", platform: "yqq.json" },
        req: {
          module: "music.srfDissInfo.aiDissInfo",
          method: "uniform_get_Dissinfo",
          param: {
            disstid: Number(disstid),
            tag: 1,
            userinfo: 1,
            orderlist: 1,
            song_begin: begin,
            song_num: IMPORT_CHUNK,
            onlysonglist: 0,
          },
        },
      },
    });
  } catch (error) {
    const failure = classifyFailure(error, "network");
    throw new LxRuntimeError(
      failure,
      failure.code === "timeout" ? "QQ 音乐歌单请求超时，请稍后重试" : "QQ 音乐歌单请求失败，请检查网络或稍后重试",
    );
  }
  if (!(res.status >= 200 && res.status <= 299)) throw importError(IMPORT_FAILED, "http-status", res.status);
  const json = res.data;
  if (!isObj(json)) throw importError(IMPORT_FAILED);
  const req = objOf(json.req);
  if (num(json.code) !== 0 || num(req.code) !== 0 || !isObj(req.data)) throw importError(IMPORT_FAILED);
  return req.data;
}

async function importMusicSheet(call: HelperCall, input: unknown) {
  const disstid = sheetIdOf(input);
  if (!disstid) return [];
  const songs: Obj[] = [];
  const seen = new Set<string>();
  let fetched = 0;
  for (let chunk = 0; chunk <= IMPORT_LIMIT / IMPORT_CHUNK + 1; chunk += 1) {
    const data = await importChunk(call, disstid, fetched);
    if (num(data.code) === -100006 || num(data.subcode) === 4000)
      throw importError("QQ 音乐歌单不可读取，请确认歌单存在且已公开");
    const total = num(data.total_song_num);
    const hasmore = num(data.hasmore);
    if (
      num(data.code) !== 0 ||
      (data.subcode !== undefined && num(data.subcode) !== 0) ||
      text(objOf(data.dirinfo).id) !== disstid ||
      !Array.isArray(data.songlist) ||
      total === undefined ||
      !Number.isInteger(total) ||
      total < 0 ||
      (hasmore !== 0 && hasmore !== 1)
    ) {
      throw importError(IMPORT_FAILED);
    }
    const list = data.songlist as unknown[];
    if (Math.max(total, fetched + list.length) > IMPORT_LIMIT) throw importError("QQ 音乐歌单超出单个歌单的曲目上限");
    if (hasmore === 1 && (list.length === 0 || fetched >= total))
      throw importError("QQ 音乐歌单返回的曲目不完整，请稍后重试");
    for (const entry of list) {
      const s = objOf(entry);
      const mid = typeof s.mid === "string" && s.mid !== "" ? s.mid : undefined;
      const name = firstText(s.name, s.title);
      if (!mid || !name) throw importError("QQ 音乐歌单返回的歌曲信息不完整，请稍后重试");
      if (seen.has(mid)) continue;
      seen.add(mid);
      const album = objOf(s.album);
      const song = txSong(call, {
        songmid: mid,
        songid: s.id,
        songname: name,
        singer: s.singer,
        albumname: album.name,
        albummid: album.mid,
        interval: s.interval,
        file: s.file,
        media_mid: objOf(s.file).media_mid,
      });
      if (!song) continue;
      song.raw = boundedRaw(s, ["mid", "id", "name", "title", "singer", "album", "interval", "file"]);
      songs.push({
        ...song,
        name: song.title,
        singer: song.artist,
        songId: text(s.id) || undefined,
        albumId: text(album.id) || undefined,
      });
    }
    fetched += list.length;
    if (hasmore === 0) {
      if (fetched !== total) throw importError("QQ 音乐歌单返回的曲目不完整，请稍后重试");
      return songs;
    }
  }
  throw importError("QQ 音乐歌单超出单个歌单的曲目上限");
}

export const txHelpers: CatalogueHelpers = {
  searchTypes: ["music", "lyric"],
  methods: {
    search,
    getLyric,
    importMusicSheet,
    getTopLists,
    getTopListDetail,
    getRecommendSheetTags,
    getRecommendSheetsByTag,
    getMusicSheetInfo,
  },
};
