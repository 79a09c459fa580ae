// Kuwo: search, lyrics, charts (signed query), recommended sheets, sheets and
// sheet import. Charts need the configured key, app id and car-player
// package; tags and recommended sheets need the configured app uid.
import AES from "crypto-js/aes";
import MD5 from "crypto-js/md5";
import Hex from "crypto-js/enc-hex";
import Base64 from "crypto-js/enc-base64";
import Utf8 from "crypto-js/enc-utf8";
import ModeECB from "crypto-js/mode-ecb";
import Pkcs7 from "crypto-js/pad-pkcs7";
import { LxRuntimeError } from "../../model/failure";
import type { CatalogueHelpers } from "../catalogue-seam";
import { kuwoChartsConfigured, kuwoTagsConfigured, type HelperConfig, type KuwoConfig } from "./helper-config";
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
  firstNum,
  firstText,
  followShareLink,
  getJson,
  getText,
  isEndOf,
  isObj,
  listOf,
  lyricText,
  num,
  objOf,
  onePage,
  pageOf,
  send,
  tag,
  tagList,
  text,
  type Card,
  type HelperCall,
  type Obj,
  type TagGroup,
  tooManySongs,
} from "./toolkit";

const O = ORIGINS.kw;
const HEADERS = { Referer: refererOf(O.web), "User-Agent": DEFAULT_UA };
const IMPORT_PAGE = 500;
const SONG_FIELDS = [
  "DC_TARGETID",
  "id",
  "MUSICRID",
  "SONGNAME",
  "FSONGNAME",
  "NAME",
  "name",
  "ARTIST",
  "FARTIST",
  "artist",
  "ALBUM",
  "FALBUM",
  "album",
  "web_albumpic_short",
  "albumpic",
  "pic",
  "albumPic",
  "artistPic",
  "DURATION",
  "duration",
  "rid",
];

/** Kuwo's image rule: http(s) goes to https on the main image domain; a bare name lives under the album covers. */
export function kwImage(value: unknown): string | undefined {
  const t = text(value).trim();
  if (t === "") return undefined;
  if (/^https?:\/\//i.test(t)) {
    try {
      const url = new URL(t);
      url.protocol = "https:";
      url.hostname = url.hostname.replace(/\.kwcdn\.kuwo\.cn$/i, ".kuwo.cn");
      return url.href;
    } catch {
      return undefined;
    }
  }
  if (!/^[A-Za-z0-9_.\/-]{1,512}$/.test(t) || t.split("/").includes("..")) return undefined;
  return O.image + "/star/albumcover/" + t.replace(/^\/+/, "");
}

const withoutMusicPrefix = (id: string) => id.replace(/^MUSIC_/, "");

export function kwSong(call: HelperCall, r: Obj): Obj | null {
  const id = withoutMusicPrefix(firstText(r.DC_TARGETID, r.id, r.MUSICRID));
  if (!id) return null;
  return {
    id,
    platform: call.platform,
    title: cleanText(firstText(r.SONGNAME, r.FSONGNAME, r.NAME, r.name)),
    artist: artistsOf(firstText(r.ARTIST, r.FARTIST, r.artist)),
    album: cleanText(firstText(r.ALBUM, r.FALBUM, r.album)),
    artwork: kwImage(firstText(r.web_albumpic_short, r.albumpic, r.pic, r.albumPic, r.artistPic)),
    duration: durationOf(firstNum(r.DURATION, r.duration)),
    rid: id,
    songmid: id,
    musicrid: text(r.MUSICRID) || undefined,
    MUSICRID: text(r.MUSICRID) || undefined,
    DC_TARGETID: text(r.DC_TARGETID) || undefined,
    raw: boundedRaw(r, SONG_FIELDS),
  };
}

function kwCard(call: HelperCall, r: Obj): Card {
  return {
    id: firstText(r.sourceid, r.playlistid, r.id),
    platform: call.platform,
    title: cleanText(firstText(r.name, r.title, r.rankname)),
    artwork: kwImage(firstText(r.pic, r.img, r.img1)),
    description: cleanText(firstText(r.desc, r.info, r.intro), LONG_TEXT_LIMIT) || undefined,
    worksNum: firstNum(r.total, r.songnum, r.songcount),
    playCount: firstNum(r.listencnt, r.playnum, r.play_count),
    artist: cleanText(firstText(r.uname, r.nickname, r.singername)) || undefined,
    raw: boundedRaw(r, ["sourceid", "playlistid", "id", "bangid", "name", "title", "rankname", "pic", "img"]),
  };
}

const songsOf = (call: HelperCall, entries: unknown[]) =>
  entries.map((e) => (isObj(e) ? kwSong(call, e) : null)).filter((s): s is Obj => s !== null);

async function search(call: HelperCall, keyword: unknown, page: unknown, type: unknown) {
  const q = text(keyword).trim().slice(0, 200);
  if ((type !== undefined && type !== "music" && type !== "lyric") || q === "") return { isEnd: true, data: [] };
  const p = pageOf(page);
  const json = await getJson(call, O.search + "/r.s", {
    query: {
      client: "kt",
      all: q,
      pn: p - 1,
      rn: PAGE_SIZE,
      uid: 0,
      ver: "kwplayer_ar_9.2.2.1",
      vipver: 1,
      show_copyright_off: 1,
      newver: 1,
      ft: "music",
      cluster: 0,
      strategy: 2012,
      encoding: "utf8",
      rformat: "json",
      mobi: 1,
    },
    headers: HEADERS,
  });
  const entries = onePage(listOf(json.abslist));
  return { isEnd: isEndOf(entries.length, p, firstNum(json.TOTAL, json.HIT), "search"), data: songsOf(call, entries) };
}

/** "[mm:ss.xx]" of a time in seconds. */
function lrcTime(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = (seconds - minutes * 60).toFixed(2).padStart(5, "0");
  return "[" + String(minutes).padStart(2, "0") + ":" + rest + "]";
}

async function getLyric(call: HelperCall, item: unknown) {
  const r = objOf(item);
  const musicId = withoutMusicPrefix(firstText(r.rid, r.songmid, r.DC_TARGETID, r.id));
  if (!musicId) return null;
  const json = await getJson(call, O.mobile + "/newh5/singles/songinfoandlrc", {
    query: { musicId },
    headers: { Referer: refererOf(O.mobile), "User-Agent": DEFAULT_UA },
  });
  const lines: string[] = [];
  for (const entry of listOf(objOf(json.data).lrclist).slice(0, 20_000)) {
    if (!isObj(entry)) continue;
    const time = num(entry.time);
    if (time === undefined || time < 0) continue;
    lines.push(lrcTime(time) + (lyricText(entry.lineLyric) ?? ""));
  }
  return lines.length > 0 ? { rawLrc: lines.join("\n") } : null;
}

// ---- charts ------------------------------------------------------------------------------------------

const FIXED_CHARTS: ReadonlyArray<readonly [number, string]> = [
  [340, "青少年专属飙升榜"],
  [93, "酷我飙升榜"],
  [17, "酷我新歌榜"],
  [16, "酷我热歌榜"],
  [158, "抖音热歌榜"],
  [145, "会员畅听榜"],
  [176, "DJ嗨歌榜"],
  [69, "儿童歌曲榜"],
  [344, "儿童故事榜"],
  [284, "酷我热评榜"],
  [278, "古风音乐榜"],
  [264, "Vlog音乐榜"],
  [242, "酷我电音榜"],
  [187, "流行趋势榜"],
  [204, "现场音乐榜"],
  [185, "最强翻唱榜"],
  [26, "经典怀旧榜"],
  [104, "酷我华语榜"],
  [182, "酷我粤语榜"],
  [22, "酷我欧美榜"],
  [184, "酷我韩语榜"],
  [183, "酷我日语榜"],
  [153, "网红新歌榜"],
  [64, "影视金曲榜"],
  [151, "腾讯音乐人原创榜"],
  [12, "Billboard榜"],
  [180, "beatport电音榜"],
  [13, "英国UK榜"],
  [164, "百大DJ榜"],
  [246, "YouTube音乐排行榜"],
  [15, "日本公信榜"],
];

// The fixed table's charts carry no picture: the page shows its default cover.
const fixedCharts = (call: HelperCall) =>
  chartGroups(
    "酷我音乐",
    FIXED_CHARTS.map(([id, title]) => ({
      id: String(id),
      platform: call.platform,
      title,
      raw: { sourceid: String(id), name: title },
    })),
  );

async function getTopLists(call: HelperCall) {
  try {
    const res = await send(call, O.data + "/q.k?op=query&cont=tree&node=2&pn=0&rn=1000&fmt=json&level=2", {
      headers: HEADERS,
    });
    const json = objOf(res.data);
    const cards = listOf(json.child)
      .filter((e): e is Obj => isObj(e) && text(e.source) === "1" && text(e.sourceid) !== "" && text(e.name) !== "")
      .slice(0, 500)
      .map((e) => kwCard(call, e));
    if (res.status >= 200 && res.status <= 299 && cards.length > 0) return chartGroups("酷我音乐", cards);
  } catch (error) {
    if (error instanceof LxRuntimeError && error.failure.code === "cancelled") throw error;
  }
  return fixedCharts(call);
}

const keyWords = (hex: string) => Hex.parse(hex);

/** The signed chart query: AES-128-ECB (PKCS#7) of the parameters' JSON, with time and signature. */
export function signedChartQuery(kw: Required<Pick<KuwoConfig, "key" | "appId">>, params: Obj, now: number): string {
  const data = AES.encrypt(Utf8.parse(JSON.stringify(params)), keyWords(kw.key), {
    mode: ModeECB,
    padding: Pkcs7,
  }).ciphertext.toString(Base64);
  const time = String(now);
  const sign = MD5(kw.appId + data + time)
    .toString(Hex)
    .toUpperCase();
  return "data=" + encodeURIComponent(data) + "&time=" + time + "&appId=" + kw.appId + "&sign=" + sign;
}

const DECRYPT_FAILED = "酷我榜单响应解密失败";

/** The JSON object of a chart answer: URL-decoded when it holds "%", base64 of AES-128-ECB cipher text. */
export function decryptChartAnswer(key: string, answer: string): Obj {
  const fail = () => new LxRuntimeError({ code: "invalid-response" }, DECRYPT_FAILED);
  let body = answer.trim();
  if (body.includes("%")) {
    try {
      body = decodeURIComponent(body);
    } catch {
      throw fail();
    }
  }
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(body) || body.length % 4 !== 0) throw fail();
  let plain: string;
  try {
    const cipher = Base64.parse(body);
    plain = AES.decrypt({ ciphertext: cipher } as unknown as string, keyWords(key), {
      mode: ModeECB,
      padding: Pkcs7,
    }).toString(Utf8);
  } catch {
    throw fail();
  }
  const first = plain.indexOf("{");
  const last = plain.lastIndexOf("}");
  if (first < 0 || last < first) throw fail();
  try {
    const parsed: unknown = JSON.parse(plain.slice(first, last + 1));
    if (isObj(parsed)) return parsed;
  } catch {
    /* below */
  }
  throw fail();
}

async function getTopListDetail(call: HelperCall, chart: unknown, page: unknown) {
  const c = objOf(chart);
  const raw = objOf(c.raw);
  const id = firstText(raw.sourceid, raw.bangid, raw.id, c.id).replace(/^kw__/, "");
  const p = pageOf(page);
  const kw = call.config.kw;
  if (!id || !kw?.key || !kw.appId || !kw.carSource) return { topListItem: c, musicList: [], isEnd: true };
  const params = {
    uid: "",
    devId: "",
    sFrom: "kuwo_sdk",
    user_type: "AP",
    carSource: kw.carSource,
    id,
    pn: p - 1,
    rn: PAGE_SIZE,
  };
  const answer = await getText(
    call,
    O.chart + "/api/bd/bang/bang_info?" + signedChartQuery({ key: kw.key, appId: kw.appId }, params, Date.now()),
    { headers: HEADERS },
  );
  const json = decryptChartAnswer(kw.key, answer);
  if (num(json.code) !== 200) throw new LxRuntimeError({ code: "invalid-response" }, "酷我榜单接口响应异常");
  const data = objOf(json.data);
  const entries = onePage(listOf(data.musiclist));
  const item: Obj = { ...c, raw: { ...raw } };
  const patch: Obj = {};
  if (text(data.name)) patch.title = cleanText(data.name);
  if (kwImage(data.pic)) patch.artwork = kwImage(data.pic);
  if (text(data.info)) patch.description = cleanText(data.info, LONG_TEXT_LIMIT);
  if (num(data.total) !== undefined) patch.worksNum = num(data.total);
  Object.assign(item, patch);
  Object.assign(item.raw as Obj, patch);
  return {
    topListItem: item,
    musicList: songsOf(call, entries),
    isEnd: isEndOf(entries.length, p, data.total, "detail"),
  };
}

// ---- recommended sheets ----------------------------------------------------------------------------

const LOGIN = (appUid: string) => "loginUid=0&loginSid=0&appUid=" + appUid;
const CLASSIFY = "/api/pc/classify/playlist";

function tagsOf(entries: unknown[]) {
  return entries
    .slice(0, 500)
    .filter((t): t is Obj => isObj(t) && text(t.digest) === "10000" && text(t.id) !== "" && text(t.name) !== "")
    .map((t) => tag(text(t.id) + "-10000", t.name));
}

async function getRecommendSheetTags(call: HelperCall) {
  const appUid = call.config.kw?.appUid;
  if (!appUid) return { pinned: [], data: [] };
  const [all, recommended] = await Promise.allSettled([
    getJson(
      call,
      O.webApi +
        CLASSIFY +
        "/getTagList?cmd=rcm_keyword_playlist&user=0&prod=kwplayer_pc_9.0.5.0&vipver=9.0.5.0&source=kwplayer_pc_9.0.5.0&" +
        LOGIN(appUid),
      { headers: HEADERS },
    ),
    getJson(call, O.webApi + CLASSIFY + "/getRcmTagList?" + LOGIN(appUid), { headers: HEADERS }),
  ]);
  if (all.status === "rejected" && recommended.status === "rejected") throw all.reason;
  const ok = (r: PromiseSettledResult<Obj>) =>
    r.status === "fulfilled" && num(r.value.code) === 200 ? r.value : undefined;
  const first = ok(all);
  const second = ok(recommended);
  const groups: TagGroup[] = listOf(first?.data)
    .slice(0, 100)
    .filter(isObj)
    .map((g) => ({ title: cleanText(g.name) || "分类", data: tagsOf(listOf(g.data)) }));
  const pinned = tagsOf(listOf(objOf(listOf(second?.data)[0]).data));
  return tagList(groups, pinned.length > 0 ? pinned : allTags(groups));
}

async function getRecommendSheetsByTag(call: HelperCall, tagItem: unknown, page: unknown) {
  const appUid = call.config.kw?.appUid;
  const full = text(objOf(tagItem).id);
  const dash = full.indexOf("-");
  const id = dash > 0 ? full.slice(0, dash) : full;
  const digest = dash > 0 ? full.slice(dash + 1) : "";
  if (!appUid || (id && digest && digest !== "10000")) return { data: [], isEnd: true };
  const p = pageOf(page);
  const path =
    id === "" || id === "all"
      ? CLASSIFY + "/getRcmPlayList?" + LOGIN(appUid) + "&pn=" + p + "&rn=" + PAGE_SIZE + "&order=hot"
      : CLASSIFY +
        "/getTagPlayList?" +
        LOGIN(appUid) +
        "&pn=" +
        p +
        "&id=" +
        encodeURIComponent(id) +
        "&rn=" +
        PAGE_SIZE;
  const json = await getJson(call, O.webApi + path, { headers: HEADERS });
  if (num(json.code) !== 200) throw new LxRuntimeError({ code: "invalid-response" }, "酷我推荐歌单接口响应异常");
  const data = objOf(json.data);
  const entries = onePage(listOf(data.data)).filter(
    (e): e is Obj => isObj(e) && text(e.id) !== "" && text(e.name) !== "",
  );
  return {
    isEnd: isEndOf(listOf(data.data).length, p, data.total, "detail"),
    data: entries.map((e) => kwCard(call, e)),
  };
}

// ---- sheets ----------------------------------------------------------------------------------------------

function listInfo(call: HelperCall, pid: string, pn: number, rn: number, extra: Obj = {}) {
  return getJson(call, O.playlist + "/pl.svc", {
    query: { op: "getlistinfo", pid, pn, rn, encode: "utf8", keyset: "pl2012", ...extra },
    headers: HEADERS,
  });
}

async function getMusicSheetInfo(call: HelperCall, sheet: unknown, page: unknown) {
  const s = objOf(sheet);
  const pid = firstText(objOf(s.raw).id, s.id).replace(/^digest-\d+__/, "");
  const p = pageOf(page);
  if (!pid) return null;
  const json = await listInfo(call, pid, p - 1, PAGE_SIZE, {
    identity: "kuwo",
    pcmp4: 1,
    vipver: "MUSIC_9.0.5.0_W1",
    newver: 1,
  });
  if (json.result !== "ok") return null;
  const entries = onePage(listOf(json.musiclist));
  const sheetItem: Obj = { ...s };
  if (text(json.title)) sheetItem.title = cleanText(json.title);
  if (kwImage(json.pic)) sheetItem.artwork = kwImage(json.pic);
  if (text(json.info)) sheetItem.description = cleanText(json.info, LONG_TEXT_LIMIT);
  if (text(json.uname)) sheetItem.artist = cleanText(json.uname);
  if (num(json.total) !== undefined) sheetItem.worksNum = num(json.total);
  return { sheetItem, musicList: songsOf(call, entries), isEnd: isEndOf(entries.length, p, json.total, "detail") };
}

function playlistIdOf(address: string): string | undefined {
  const param = addressParam(address, ["pid", "playlistId", "id"]);
  if (param) return /^\d{1,20}$/.test(param) ? param : undefined;
  return /\/(?:playlist|playlist_detail|play_detail)\/(\d{1,20})/.exec(addressPath(address))?.[1] ?? bareId(address);
}

// One answer for a whole large sheet would pass the relay's 4 MiB cap, so
// the songs are read in pages of 500.
async function importMusicSheet(call: HelperCall, input: unknown) {
  const pid = playlistIdOf(await followShareLink(call, input));
  if (!pid) return [];
  const head = await listInfo(call, pid, 0, 1);
  const total = num(head.total) ?? 0;
  if (total > IMPORT_LIMIT) throw tooManySongs("酷我音乐");
  const songs: Obj[] = [];
  for (let pn = 0, read = 0; read < total; pn += 1) {
    const json = await listInfo(call, pid, pn, IMPORT_PAGE);
    const entries = listOf(json.musiclist).slice(0, IMPORT_PAGE);
    if (entries.length === 0) break;
    read += entries.length;
    songs.push(...songsOf(call, entries));
  }
  if (songs.length > IMPORT_LIMIT) throw tooManySongs("酷我音乐");
  return songs;
}

const ALL_METHODS = {
  search,
  getLyric,
  importMusicSheet,
  getTopLists,
  getTopListDetail,
  getRecommendSheetTags,
  getRecommendSheetsByTag,
  getMusicSheetInfo,
};

export const kwHelpers: CatalogueHelpers = {
  searchTypes: ["music", "lyric"],
  methods: ALL_METHODS,
  // Without the chart values no chart could open; without the app uid there are no tags.
  offered(config: HelperConfig): CatalogueHelpers {
    const methods: CatalogueHelpers["methods"] = { ...ALL_METHODS };
    if (!kuwoChartsConfigured(config)) {
      delete methods.getTopLists;
      delete methods.getTopListDetail;
    }
    if (!kuwoTagsConfigured(config)) {
      delete methods.getRecommendSheetTags;
      delete methods.getRecommendSheetsByTag;
    }
    return { searchTypes: kwHelpers.searchTypes, methods };
  },
};
