// NetEase Cloud Music: search of songs, albums, artists and sheets, song
// details, lyrics, charts, tags, sheets, albums, artist works, sheet import.
import type { CatalogueHelpers } from "../catalogue-seam";
import { ORIGINS, refererOf } from "./origins";
import {
  DEFAULT_UA,
  IMPORT_LIMIT,
  LONG_TEXT_LIMIT,
  PAGE_SIZE,
  addressParam,
  addressPath,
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
  isEndOf,
  isObj,
  listOf,
  lyricText,
  mapSliced,
  num,
  objOf,
  onePage,
  pageOf,
  pathId,
  positive,
  send,
  tag,
  tagList,
  text,
  type Card,
  type HelperCall,
  type Obj,
  withIds,
  tooManySongs,
} from "./toolkit";

const O = ORIGINS.wy;
const HEADERS = { Referer: refererOf(O.web), "User-Agent": DEFAULT_UA };
const DETAIL_BATCH = 500;
const SONG_FIELDS = ["id", "name", "artists", "ar", "album", "al", "duration", "dt"];
const SEARCH_TYPES: Record<string, { code: string; list: string; total: string }> = {
  music: { code: "1", list: "songs", total: "songCount" },
  lyric: { code: "1", list: "songs", total: "songCount" },
  album: { code: "10", list: "albums", total: "albumCount" },
  artist: { code: "100", list: "artists", total: "artistCount" },
  sheet: { code: "1000", list: "playlists", total: "playlistCount" },
};

const digitsId = (value: unknown) => pathId(value, true);

export function wySong(call: HelperCall, r: Obj): Obj | null {
  const id = digitsId(r.id);
  if (!id) return null;
  const album = objOf(r.album ?? r.al);
  return {
    id,
    platform: call.platform,
    title: cleanText(r.name),
    artist: artistsOf(r.artists ?? r.ar),
    album: cleanText(album.name),
    artwork: firstText(album.picUrl, album.blurPicUrl) || undefined,
    duration: durationOf(firstNum(r.duration, r.dt)),
    songId: id,
    songmid: id,
    raw: boundedRaw(r, SONG_FIELDS),
  };
}

function sheetCard(call: HelperCall, r: Obj): Card {
  const creator = objOf(r.creator ?? r.user);
  return {
    id: firstText(r.id, r.playlistId),
    platform: call.platform,
    title: cleanText(firstText(r.name, r.title)),
    artwork: firstText(r.coverImgUrl, r.picUrl, r.coverUrl) || undefined,
    description: cleanText(firstText(r.description, r.copywriter, r.updateFrequency), LONG_TEXT_LIMIT) || undefined,
    worksNum: positive(firstNum(r.trackCount, r.trackNumber, r.songCount)),
    playCount: positive(firstNum(r.playCount, r.subscribedCount)),
    artist: cleanText(firstText(creator.nickname, creator.name)) || undefined,
    createAt: num(r.createTime),
    raw: boundedRaw(r, ["id", "playlistId", "name", "coverImgUrl", "trackCount"]),
  };
}

function albumCard(call: HelperCall, r: Obj): Card & { date?: string } {
  const artists = Array.isArray(r.artists) && r.artists.length > 0 ? r.artists : isObj(r.artist) ? [r.artist] : [];
  const time = firstNum(r.publishTime, r.publish_time);
  const year =
    time !== undefined && Number.isFinite(new Date(time).getTime()) ? String(new Date(time).getFullYear()) : undefined;
  return {
    id: text(r.id),
    platform: call.platform,
    title: cleanText(firstText(r.name, r.title)),
    artwork: firstText(r.picUrl, r.blurPicUrl) || undefined,
    description: cleanText(firstText(r.description, r.briefDesc), LONG_TEXT_LIMIT) || undefined,
    worksNum: positive(firstNum(r.size, r.songCount)),
    artist: artistsOf(artists),
    date: year,
    createAt: time,
    raw: boundedRaw(r, ["id", "name", "picUrl", "artists", "artist", "publishTime", "size"]),
  };
}

function artistCard(call: HelperCall, r: Obj) {
  return {
    id: text(r.id),
    platform: call.platform,
    name: cleanText(r.name),
    avatar: firstText(r.img1v1Url, r.picUrl),
    fans: firstNum(r.fansSize, r.fansCount),
    description: cleanText(firstText(r.briefDesc, r.description), LONG_TEXT_LIMIT) || undefined,
    raw: boundedRaw(r, ["id", "name", "img1v1Url", "picUrl"]),
  };
}

/** Song details by id; any failure gives none. */
async function songDetails(call: HelperCall, ids: string[]): Promise<Map<string, Obj>> {
  const out = new Map<string, Obj>();
  const numbers = ids.map(Number).filter((n) => Number.isSafeInteger(n) && n > 0);
  for (let i = 0; i < numbers.length; i += DETAIL_BATCH) {
    try {
      const res = await send(call, O.web + "/api/song/detail/", {
        query: { ids: JSON.stringify(numbers.slice(i, i + DETAIL_BATCH)) },
        headers: HEADERS,
      });
      for (const song of listOf(objOf(res.data).songs))
        if (isObj(song) && digitsId(song.id)) out.set(text(song.id), song);
    } catch {
      /* no details */
    }
  }
  return out;
}

/** Songs of the ids, in id order, from their details (missing ones dropped). */
async function songsByIds(call: HelperCall, ids: string[]): Promise<Obj[]> {
  const details = await songDetails(call, ids);
  return mapSliced(call, ids, (id) => {
    const detail = details.get(id as string);
    return detail ? wySong(call, detail) : null;
  });
}

const songsOf = (call: HelperCall, entries: unknown[]) =>
  entries.map((e) => (isObj(e) ? wySong(call, e) : null)).filter((s): s is Obj => s !== null);

async function search(call: HelperCall, keyword: unknown, page: unknown, type: unknown) {
  const kind = SEARCH_TYPES[type === undefined ? "music" : text(type)];
  const q = text(keyword).trim().slice(0, 200);
  if (!kind || q === "") return { isEnd: true, data: [] };
  const p = pageOf(page);
  const json = await getJson(call, O.web + "/api/search/get/web", {
    method: "POST",
    form: { s: q, type: kind.code, offset: (p - 1) * PAGE_SIZE, limit: PAGE_SIZE },
    headers: { ...HEADERS, "Content-Type": "application/x-www-form-urlencoded" },
  });
  const result = objOf(json.result);
  const entries = onePage(listOf(result[kind.list])).filter(isObj);
  const isEnd = isEndOf(entries.length, p, result[kind.total], "search");
  if (kind.code === "10") return { isEnd, data: withIds(entries.map((e) => albumCard(call, e))) };
  if (kind.code === "100") return { isEnd, data: withIds(entries.map((e) => artistCard(call, e))) };
  if (kind.code === "1000") return { isEnd, data: withIds(entries.map((e) => sheetCard(call, e))) };
  const details = await songDetails(
    call,
    entries.map((e) => text(e.id)),
  );
  const data: Obj[] = [];
  for (const record of entries) {
    const detail = details.get(text(record.id));
    const song = wySong(call, detail ?? record);
    if (!song) continue;
    if (detail) {
      const fromSearch = wySong(call, record);
      for (const field of ["album", "artwork", "duration"])
        if (!song[field] && fromSearch?.[field]) song[field] = fromSearch[field];
    }
    song.raw = { ...boundedRaw(record, SONG_FIELDS), detail: detail ? boundedRaw(detail, SONG_FIELDS) : undefined };
    data.push(song);
  }
  return { isEnd, data };
}

async function getMusicInfo(call: HelperCall, item: unknown) {
  const r = objOf(item);
  const id = digitsId(firstText(r.songmid, r.songId, r.id));
  if (!id) return null;
  const [song] = await songsByIds(call, [id]);
  return song ?? null;
}

async function getLyric(call: HelperCall, item: unknown) {
  const r = objOf(item);
  const id = digitsId(firstText(r.songmid, r.songId, r.id));
  if (!id) return null;
  const json = await getJson(call, O.web + "/api/song/lyric", {
    query: { id, lv: 1, kv: 1, tv: -1 },
    headers: HEADERS,
  });
  const rawLrc = lyricText(objOf(json.lrc).lyric);
  const translation = lyricText(objOf(json.tlyric).lyric);
  return rawLrc || translation ? { rawLrc, translation } : null;
}

async function getTopLists(call: HelperCall) {
  const json = await getJson(call, O.web + "/api/toplist/detail", { headers: HEADERS });
  const cards = listOf(json.list)
    .filter((e): e is Obj => isObj(e) && text(e.id) !== "" && text(e.name) !== "")
    .slice(0, 500)
    .map((e) => sheetCard(call, e));
  return chartGroups("网易云音乐", cards);
}

interface SheetPage {
  item: Obj;
  musicList: Obj[];
  isEnd: boolean;
}

async function sheetPage(call: HelperCall, sheet: unknown, page: unknown): Promise<SheetPage | null> {
  const s = objOf(sheet);
  const id = digitsId(firstText(objOf(s.raw).id, s.id));
  if (!id) return null;
  const p = pageOf(page);
  const json = await getJson(call, O.web + "/api/v6/playlist/detail", {
    query: { id, n: PAGE_SIZE, s: 0 },
    headers: HEADERS,
  });
  if (!isObj(json.playlist)) return null;
  const playlist = json.playlist;
  const offset = (p - 1) * PAGE_SIZE;
  const trackIds = Array.isArray(playlist.trackIds) ? playlist.trackIds.slice(0, IMPORT_LIMIT) : undefined;
  const tracks = listOf(playlist.tracks);
  let musicList: Obj[];
  if (trackIds) {
    const ids = trackIds
      .slice(offset, offset + PAGE_SIZE)
      .map((t) => text(objOf(t).id))
      .filter((t) => digitsId(t));
    musicList = await songsByIds(call, ids);
    if (musicList.length === 0 && p === 1) musicList = songsOf(call, tracks.slice(0, PAGE_SIZE));
  } else {
    musicList = songsOf(call, tracks.slice(offset, offset + PAGE_SIZE));
  }
  const total = positive(num(playlist.trackCount)) ?? (trackIds ? trackIds.length : tracks.length);
  const item: Obj = { ...s };
  for (const [k, v] of Object.entries(sheetCard(call, playlist)))
    if (v !== undefined && v !== "" && k !== "platform") item[k] = v;
  return { item, musicList, isEnd: musicList.length < PAGE_SIZE || offset + PAGE_SIZE >= total };
}

async function getMusicSheetInfo(call: HelperCall, sheet: unknown, page: unknown) {
  const found = await sheetPage(call, sheet, page);
  return found ? { sheetItem: found.item, musicList: found.musicList, isEnd: found.isEnd } : null;
}

async function getTopListDetail(call: HelperCall, chart: unknown, page: unknown) {
  const found = await sheetPage(call, chart, page);
  return { topListItem: found?.item ?? chart, musicList: found?.musicList ?? [], isEnd: found?.isEnd ?? true };
}

async function getRecommendSheetTags(call: HelperCall) {
  const json = await getJson(call, O.web + "/api/playlist/hottags", { headers: HEADERS });
  const tags = listOf(json.tags)
    .slice(0, 500)
    .map((e) => cleanText(isObj(e) ? firstText(e.name, e.title) : e))
    .filter((name) => name !== "")
    .map((name) => tag(name, name));
  return tagList([{ title: "热门分类", data: tags }], tags);
}

async function getRecommendSheetsByTag(call: HelperCall, tagItem: unknown, page: unknown) {
  const t = objOf(tagItem);
  const cat = cleanText(text(t.title) !== "" ? t.title : t.id) || "全部";
  const p = pageOf(page);
  const json = await getJson(call, O.web + "/api/playlist/list", {
    query: { cat, order: "hot", offset: (p - 1) * PAGE_SIZE, limit: PAGE_SIZE, total: p === 1 },
    headers: HEADERS,
  });
  const entries = onePage(listOf(json.playlists)).filter(isObj);
  const total = num(json.total);
  return {
    isEnd: json.more === false || entries.length < PAGE_SIZE || (total !== undefined && p * PAGE_SIZE >= total),
    data: withIds(entries.map((e) => sheetCard(call, e))),
  };
}

async function getAlbumInfo(call: HelperCall, album: unknown, page: unknown) {
  const a = objOf(album);
  if (pageOf(page) > 1) return { albumItem: a, musicList: [], isEnd: true };
  const id = digitsId(firstText(objOf(a.raw).id, a.id));
  if (!id) return null;
  const json = await getJson(call, O.web + "/api/v1/album/" + id, { headers: HEADERS });
  const record = isObj(json.album) ? json.album : objOf(a.raw);
  const songs = listOf(Array.isArray(json.songs) ? json.songs : record.songs).slice(0, IMPORT_LIMIT);
  const albumItem: Obj = { ...a };
  for (const [k, v] of Object.entries(albumCard(call, record)))
    if (v !== undefined && v !== "" && k !== "platform") albumItem[k] = v;
  const musicList = await mapSliced(call, songs, (e) => (isObj(e) ? wySong(call, e) : null));
  return { albumItem, musicList, isEnd: true };
}

async function getArtistWorks(call: HelperCall, artist: unknown, page: unknown, type: unknown) {
  const id = digitsId(objOf(artist).id);
  if (!id) return { isEnd: true, data: [] };
  const p = pageOf(page);
  const offset = (p - 1) * PAGE_SIZE;
  if (type === "album") {
    const json = await getJson(call, O.web + "/api/artist/albums/" + id, {
      query: { offset, limit: PAGE_SIZE },
      headers: HEADERS,
    });
    const entries = onePage(listOf(json.hotAlbums)).filter(isObj);
    return {
      isEnd: json.more === false || entries.length < PAGE_SIZE,
      data: withIds(entries.map((e) => albumCard(call, e))),
    };
  }
  const json = await getJson(call, O.web + "/api/v1/artist/songs", {
    query: { id, order: "hot", offset, limit: PAGE_SIZE },
    headers: HEADERS,
  });
  const entries = onePage(listOf(json.songs));
  const total = num(json.total);
  return {
    isEnd: json.more === false || entries.length < PAGE_SIZE || (total !== undefined && p * PAGE_SIZE >= total),
    data: songsOf(call, entries),
  };
}

function sheetIdOf(address: string): string | undefined {
  const param = addressParam(address, ["id", "playlistId"]);
  if (param) return digitsId(param);
  return /\/playlist(?:\/detail)?\/(\d{1,20})/.exec(addressPath(address))?.[1] ?? bareId(address);
}

async function importMusicSheet(call: HelperCall, input: unknown) {
  const id = sheetIdOf(await followShareLink(call, input));
  if (!id) return [];
  const json = await getJson(call, O.web + "/api/v6/playlist/detail", {
    query: { id, n: PAGE_SIZE, s: 0 },
    headers: HEADERS,
  });
  const playlist = objOf(json.playlist);
  if (Array.isArray(playlist.trackIds)) {
    if (playlist.trackIds.length > IMPORT_LIMIT) throw tooManySongs("网易云音乐");
    const ids = playlist.trackIds.map((t) => text(objOf(t).id)).filter((t) => digitsId(t));
    return songsByIds(call, ids);
  }
  return songsOf(call, listOf(playlist.tracks).slice(0, PAGE_SIZE));
}

export const wyHelpers: CatalogueHelpers = {
  searchTypes: ["music", "album", "artist", "sheet", "lyric"],
  methods: {
    search,
    getLyric,
    getMusicInfo,
    importMusicSheet,
    getAlbumInfo,
    getArtistWorks,
    getTopLists,
    getTopListDetail,
    getRecommendSheetTags,
    getRecommendSheetsByTag,
    getMusicSheetInfo,
  },
};
