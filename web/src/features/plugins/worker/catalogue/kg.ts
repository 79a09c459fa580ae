// Kugou: search, lyrics, charts, recommended sheets, sheets and sheet import.
import { lxError } from "../../model/failure";
import type { CatalogueHelpers } from "../catalogue-seam";
import { ORIGINS } from "./origins";
import {
  DEFAULT_UA,
  IMPORT_LIMIT,
  LONG_TEXT_LIMIT,
  PAGE_SIZE,
  UNKNOWN_ARTIST,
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
  pathId,
  tag,
  tagList,
  text,
  type Card,
  type HelperCall,
  type Obj,
  type Tag,
  type TagGroup,
  withIds,
  tooManySongs,
} from "./toolkit";

const O = ORIGINS.kg;
const CDN = { version: 9108, plat: 0 };
const UA = { "User-Agent": DEFAULT_UA };
const HEADERS = { ...UA, Referer: O.web + "/" };
const IMPORT_PAGE = 200;
const IMPORT_PAGES = 20;
const SONG_FIELDS = [
  "filename",
  "songname",
  "songname_original",
  "audio_name",
  "singername",
  "author_name",
  "authors",
  "album_name",
  "albumname",
  "remark",
  "trans_param",
  "album_sizable_cover",
  "imgurl",
  "img",
  "hash",
  "HASH",
  "audio_id",
  "album_audio_id",
  "duration",
  "timelength",
];

const sized = (url: string) => url.replace(/\{size\}/g, "300");

export function kgSong(call: HelperCall, r: Obj): Obj | null {
  const id = firstText(r.hash, r.HASH, r.audio_id, r.album_audio_id);
  if (!id) return null;
  const file = cleanText(r.filename);
  const split = file.indexOf(" - ");
  const fileArtist = split >= 0 ? file.slice(0, split).trim() : "";
  const fileTitle = split >= 0 ? file.slice(split + 3).trim() : file;
  const authors = Array.isArray(r.authors) && r.authors.length > 0 ? artistsOf(r.authors) : "";
  const artist =
    cleanText(firstText(r.singername, r.author_name)) ||
    (authors !== UNKNOWN_ARTIST ? authors : "") ||
    fileArtist ||
    UNKNOWN_ARTIST;
  const artwork = firstText(objOf(r.trans_param).union_cover, r.album_sizable_cover, r.imgurl, r.img);
  return {
    id,
    platform: call.platform,
    title: cleanText(firstText(r.songname, r.songname_original, r.audio_name)) || fileTitle,
    artist,
    album: cleanText(firstText(r.album_name, r.albumname, r.remark)),
    artwork: artwork ? sized(artwork) : undefined,
    duration: durationOf(firstNum(r.duration, r.timelength)),
    hash: text(r.hash) || id,
    raw: boundedRaw(r, SONG_FIELDS),
  };
}

function kgCard(call: HelperCall, r: Obj): Card {
  const artwork = firstText(r.imgurl, r.img_cover, r.bannerurl, r.album_img_9);
  return {
    id: firstText(r.specialid, r.rankid, r.id),
    platform: call.platform,
    title: cleanText(firstText(r.specialname, r.rankname, r.name)),
    artwork: artwork ? sized(artwork) : undefined,
    description: cleanText(firstText(r.intro, r.description, r.update_frequency), LONG_TEXT_LIMIT) || undefined,
    worksNum: firstNum(r.songcount, r.total),
    playCount: firstNum(r.playcount, r.play_times),
    artist: cleanText(firstText(r.nickname, r.singername)) || undefined,
    raw: boundedRaw(r, ["specialid", "rankid", "id", "specialname", "rankname", "name"]),
  };
}

const songsOf = (call: HelperCall, entries: unknown[]) =>
  entries.map((e) => (isObj(e) ? kgSong(call, e) : null)).filter((s): s is Obj => s !== null);

async function search(call: HelperCall, keyword: unknown, page: unknown, type: unknown) {
  const q = text(keyword).trim().slice(0, 200);
  if ((type !== undefined && type !== "music" && type !== "lyric") || q === "") return { isEnd: true, data: [] };
  const p = pageOf(page);
  const json = await getJson(call, O.search + "/api/v3/search/song", {
    query: { ...CDN, format: "json", keyword: q, page: p, pagesize: PAGE_SIZE, showtype: 1 },
    headers: UA,
  });
  const data = objOf(json.data);
  const entries = onePage(listOf(data.info));
  return { isEnd: isEndOf(entries.length, p, data.total, "search"), data: songsOf(call, entries) };
}

function decodeBase64Text(value: string): string | undefined {
  const clean = value.replace(/\s+/g, "");
  if (clean === "" || clean.length % 4 !== 0 || !/^[A-Za-z0-9+/]+={0,2}$/.test(clean)) return undefined;
  try {
    const binary = atob(clean);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder("utf-8").decode(bytes);
  } catch {
    return undefined;
  }
}

async function getLyric(call: HelperCall, item: unknown) {
  const r = objOf(item);
  const hash = firstText(r.hash, r.id);
  const title = firstText(r.title, r.songname);
  const artist = firstText(r.artist, r.singername);
  if (!hash || !title || !artist) return null;
  const seconds = num(r.duration);
  const found = await getJson(call, O.lyric + "/search", {
    query: {
      ver: 1,
      man: "yes",
      client: "pc",
      keyword: (title + " " + artist).slice(0, 200),
      duration: seconds !== undefined && seconds > 0 ? Math.round(seconds * 1000) : undefined,
      hash,
    },
    headers: UA,
  });
  const first = objOf(listOf(found.candidates)[0]);
  const id = text(first.id);
  const accesskey = text(first.accesskey);
  if (!id || !accesskey) return null;
  const json = await getJson(call, O.lyric + "/download", {
    query: { ver: 1, client: "pc", id, accesskey, fmt: "lrc", charset: "utf8" },
    headers: UA,
  });
  const content = typeof json.content === "string" ? decodeBase64Text(json.content) : undefined;
  const rawLrc = lyricText(content);
  return rawLrc ? { rawLrc } : null;
}

async function getTopLists(call: HelperCall) {
  const json = await getJson(call, O.cdn + "/api/v3/rank/list", { query: CDN, headers: HEADERS });
  const cards = listOf(objOf(json.data).info)
    .filter((e): e is Obj => isObj(e) && text(e.rankid) !== "" && text(e.rankname) !== "")
    .slice(0, 500)
    .map((e) => kgCard(call, e));
  return chartGroups("酷狗音乐", cards);
}

async function getTopListDetail(call: HelperCall, chart: unknown, page: unknown) {
  const c = objOf(chart);
  const rankid = firstText(objOf(c.raw).rankid, c.id);
  const p = pageOf(page);
  if (!rankid) return { topListItem: c, musicList: [], isEnd: true };
  const json = await getJson(call, O.cdn + "/api/v3/rank/song", {
    query: { ...CDN, rankid, page: p, pagesize: PAGE_SIZE },
    headers: HEADERS,
  });
  const data = objOf(json.data);
  const entries = onePage(listOf(data.info));
  return { topListItem: c, musicList: songsOf(call, entries), isEnd: isEndOf(entries.length, p, data.total, "detail") };
}

async function getRecommendSheetTags(call: HelperCall) {
  const json = await getJson(call, O.cdn + "/api/v3/tag/list", { query: CDN, headers: HEADERS });
  const hot: Tag[] = [];
  const groups: TagGroup[] = listOf(objOf(json.data).info)
    .slice(0, 100)
    .filter(isObj)
    .map((g) => ({
      title: cleanText(g.name),
      data: listOf(g.children)
        .slice(0, 500)
        .filter((t): t is Obj => isObj(t) && text(t.name) !== "")
        .map((t) => {
          const entry = tag(firstText(t.special_tag_id, t.id), t.name);
          if (num(t.is_hot) === 1 || t.is_hot === true) hot.push(entry);
          return entry;
        }),
    }));
  return tagList(groups, hot.length > 0 ? hot : allTags(groups));
}

async function getRecommendSheetsByTag(call: HelperCall, tagItem: unknown, page: unknown) {
  const title = text(objOf(tagItem).title).trim().slice(0, 100);
  const p = pageOf(page);
  const json = await getJson(call, O.cdn + "/api/v3/search/special", {
    query: { ...CDN, keyword: title || "热门", page: p, pagesize: PAGE_SIZE },
    headers: HEADERS,
  });
  const data = objOf(json.data);
  const entries = onePage(listOf(data.info)).filter(isObj);
  return {
    isEnd: isEndOf(entries.length, p, data.total, "detail"),
    data: withIds(entries.map((e) => kgCard(call, e))),
  };
}

async function specialSongs(call: HelperCall, specialid: string, page: number, pagesize: number) {
  const json = await getJson(call, O.cdnSecure + "/api/v3/special/song", {
    query: { ...CDN, specialid, page, pagesize },
    headers: HEADERS,
  });
  return objOf(json.data);
}

async function getMusicSheetInfo(call: HelperCall, sheet: unknown, page: unknown) {
  const s = objOf(sheet);
  const specialid = firstText(objOf(s.raw).specialid, s.id);
  const p = pageOf(page);
  if (!specialid) return null;
  const data = await specialSongs(call, specialid, p, PAGE_SIZE);
  const entries = onePage(listOf(data.info));
  return { sheetItem: s, musicList: songsOf(call, entries), isEnd: isEndOf(entries.length, p, data.total, "detail") };
}

// ---- sheet import ----------------------------------------------------------------------------------

/** The JSON array after "var data = [" in a page, cut out by bracket counting (strings and escapes skipped). */
export function pageDataArray(page: string): unknown[] | undefined {
  const m = /var\s+data\s*=\s*\[/.exec(page);
  if (!m) return undefined;
  const start = m.index + m[0].length - 1;
  let depth = 0;
  let inString = false;
  for (let i = start; i < page.length; i += 1) {
    const ch = page[i];
    if (inString) {
      if (ch === "\\") i += 1;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === "[") depth += 1;
    else if (ch === "]") {
      depth -= 1;
      if (depth === 0) {
        try {
          const parsed: unknown = JSON.parse(page.slice(start, i + 1));
          return Array.isArray(parsed) ? parsed : undefined;
        } catch {
          throw lxError("invalid-response");
        }
      }
    }
  }
  throw lxError("invalid-response");
}

function collectionIdOf(address: string): string | undefined {
  const param = addressParam(address, ["global_specialid", "global_collection_id"]);
  if (param) return pathId(param);
  return /collection_[A-Za-z0-9_-]+/.exec(address)?.[0];
}

function specialIdOf(address: string): string | undefined {
  const param = addressParam(address, ["specialid", "global_collection_id", "id"]);
  if (param) return pathId(param);
  const path = addressPath(address);
  return (
    /\/special\/single\/(\d+)\.html/.exec(path)?.[1] ??
    /\/plist\/list\/(\d+)/.exec(path)?.[1] ??
    /\/playlist\/(\d+)/.exec(path)?.[1] ??
    bareId(address)
  );
}

async function importMusicSheet(call: HelperCall, input: unknown) {
  const address = await followShareLink(call, input);
  const collection = collectionIdOf(address);
  if (collection) {
    const page = await getText(call, O.web + "/yy/special/single/" + collection + ".html", {
      headers: HEADERS,
      html: true,
    });
    const entries = pageDataArray(page) ?? [];
    if (entries.length > IMPORT_LIMIT) throw tooManySongs("酷狗音乐");
    return songsOf(call, entries);
  }
  const specialid = specialIdOf(address);
  if (!specialid) return [];
  const songs: Obj[] = [];
  for (let page = 1, collected = 0; page <= IMPORT_PAGES; page += 1) {
    const data = await specialSongs(call, specialid, page, IMPORT_PAGE);
    if ((num(data.total) ?? 0) > IMPORT_LIMIT) throw tooManySongs("酷狗音乐");
    const entries = listOf(data.info).slice(0, IMPORT_PAGE);
    if (entries.length === 0) break;
    collected += entries.length;
    songs.push(...songsOf(call, entries));
    if (collected >= (num(data.total) ?? 0)) break;
  }
  return songs;
}

export const kgHelpers: CatalogueHelpers = {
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
