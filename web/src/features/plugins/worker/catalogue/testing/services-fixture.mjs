// The music services' answers for the end-to-end tests and benchmarks, as
// handlers of the simulated-services kit (tests/e2e/lib/services.mjs): one
// handler per real host name, served by the kit's fixture over TLS from its
// test CA (plain http for Kugou's CDN and the other http names). Every answer
// is written by hand from the services' field lists; Kuwo's signed chart
// query is checked with Node's crypto. Covers are small pictures made with
// ImageMagick, one colour per service.
import { createCipheriv, createDecipheriv, createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

/** Obvious test values of the helper configuration (the program's `plugin.helperConfig`). */
export const TEST_HELPER_CONFIG = {
  kw: {
    key: "00112233445566778899aabbccddeeff",
    appId: "testappidabc",
    appUid: "12345678",
    carSource: "org.example.carplayer",
  },
  mg: { userId: "12345678901234567890123" },
  qs: Object.fromEntries(
    [
      "aid",
      "app_id",
      "app_name",
      "version_code",
      "version_name",
      "channel",
      "sdk_aid",
      "caller_name",
      "sdk_version_code",
      "sdk_version_name",
      "sdk_channel",
      "vehicle_type",
      "device_brand",
      "device_type",
    ].map((k) => [k, "test-" + k.replace(/_/g, "-")]),
  ),
};

/** Host names of pictures the answers point at that the helpers never request themselves. */
const PICTURE_HOSTS = ["imge.kugou.com", "p1.music.126.net", "img1.kwcdn.kuwo.cn"];

/** Every host name the helpers and the answers use: the helpers' one origin table and the picture hosts. */
export function catalogueHostNames() {
  const table = readFileSync(fileURLToPath(new URL("../origins.ts", import.meta.url)), "utf8");
  const names = [...table.matchAll(/"https?:\/\/([a-z0-9.-]+)"/gi)].map((m) => m[1].toLowerCase());
  return [...new Set([...names, ...PICTURE_HOSTS])];
}

const SERVICE_DOMAINS = {
  tx: ["qq.com", "gtimg.cn"],
  kg: ["kugou.com"],
  kw: ["kuwo.cn"],
  wy: ["163.com", "126.net"],
  mg: ["migu.cn"],
  qs: ["qishui.com", "douyinpic.com"],
};
const COLOURS = {
  tx: "#31c27c-#1f7a4f",
  kg: "#2ca2f9-#1b5f93",
  kw: "#ffc600-#c77f00",
  wy: "#e83c3c-#8f1f1f",
  mg: "#e6007e-#7a0043",
  qs: "#6a5cff-#2d2580",
};

function serviceOf(name) {
  for (const [key, domains] of Object.entries(SERVICE_DOMAINS))
    if (domains.some((d) => name === d || name.endsWith("." + d))) return key;
  return undefined;
}

const pictures = new Map();
function pictureOf(service) {
  if (!pictures.has(service)) {
    pictures.set(
      service,
      execFileSync("convert", ["-size", "300x300", `gradient:${COLOURS[service] ?? "#888888-#444444"}`, "png:-"]),
    );
  }
  return pictures.get(service);
}

const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const pageNumber = (value, base = 1) => Math.max(0, Number(value ?? base) - base);

// ---- answers per service ----------------------------------------------------------------

function txAnswers(path, q, total) {
  switch (path) {
    case "/soso/fcgi-bin/client_search_cp": {
      const p = pageNumber(q.get("p"));
      return {
        code: 0,
        data: {
          song: {
            totalnum: total,
            list: range(30, (i) => ({
              songmid: `txm${p * 30 + i}`,
              songid: p * 30 + i + 1,
              songname: `${q.get("w")} QQ歌${p * 30 + i}`,
              singer: [{ name: "QQ歌手" }],
              albumname: "QQ专辑",
              albummid: "albmid",
              interval: 200,
            })),
          },
        },
      };
    }
    case "/lyric/fcgi-bin/fcg_query_lyric_new.fcg":
      return { lyric: "[00:00.00]QQ 歌词第一行\n[00:05.00]QQ 歌词第二行", trans: "" };
    case "/v8/fcg-bin/fcg_myqq_toplist.fcg":
      return {
        data: {
          topList: [
            { id: 4, topTitle: "QQ巅峰榜·流行指数", picUrl: "https://y.gtimg.cn/chart4.jpg", listenCount: 100 },
            { id: 26, topTitle: "QQ热歌榜", picUrl: "https://y.gtimg.cn/chart26.jpg", listenCount: 90 },
          ],
        },
      };
    case "/v8/fcg-bin/fcg_v8_toplist_cp.fcg":
      return {
        total_song_num: 40,
        topinfo: { info: "QQ 榜单说明" },
        songlist: range(q.get("song_begin") === "0" ? 30 : 10, (i) => ({
          data: {
            songmid: `top${i}`,
            songname: `QQ榜歌${i}`,
            singer: [{ name: "QQ榜手" }],
            albumname: "QQ榜专辑",
            interval: 180,
          },
        })),
      };
    case "/splcloud/fcgi-bin/fcg_get_diss_tag_conf.fcg":
      return {
        data: {
          categories: [
            {
              categoryGroupName: "语种",
              items: [
                { categoryId: 165, categoryName: "国语" },
                { categoryId: 167, categoryName: "英语" },
              ],
            },
            {
              categoryGroupName: "风格",
              items: [
                { categoryId: 6, categoryName: "流行" },
                { categoryId: 15, categoryName: "摇滚" },
              ],
            },
          ],
        },
      };
    case "/splcloud/fcgi-bin/fcg_get_diss_by_tag.fcg":
      return {
        data: {
          sum: 2,
          list: range(2, (i) => ({
            dissid: 7001 + i,
            dissname: `QQ歌单${q.get("categoryId")}-${i}`,
            imgurl: `https://y.gtimg.cn/sheet${i}.jpg`,
            listennum: 9000,
            creator: { name: "QQ主人" },
          })),
        },
      };
    case "/qzone/fcg-bin/fcg_ucc_getcdinfo_byids_cp.fcg":
      return {
        cdlist: [
          {
            dissid: Number(q.get("disstid")),
            dissname: "QQ歌单",
            desc: "QQ 歌单说明",
            logo: "https://y.gtimg.cn/sheet0.jpg",
            songlist: range(40, (i) => ({
              songmid: `sheet${i}`,
              songname: `QQ单曲${i}`,
              singer: [{ name: "QQ歌手乙" }],
              albumname: "QQ专辑",
              interval: 190,
            })),
          },
        ],
      };
    default:
      return undefined;
  }
}

function kgAnswers(path, q, total) {
  switch (path) {
    case "/api/v3/search/song": {
      const p = pageNumber(q.get("page"));
      return {
        data: {
          total,
          info: range(30, (i) => ({
            hash: `KGH${p * 30 + i}`,
            filename: `酷狗歌手 - ${q.get("keyword")} 酷狗歌${p * 30 + i}`,
            album_name: "酷狗专辑",
            duration: 210,
          })),
        },
      };
    }
    case "/api/v3/rank/list":
      return {
        data: {
          info: [
            { rankid: 8888, rankname: "酷狗TOP500", imgurl: "https://imge.kugou.com/{size}/rank.jpg" },
            { rankid: 6666, rankname: "酷狗飙升榜", imgurl: "https://imge.kugou.com/{size}/rank2.jpg" },
          ],
        },
      };
    case "/api/v3/rank/song":
      return {
        data: {
          total: 30,
          info: range(30, (i) => ({ hash: `R${i}`, filename: `酷狗榜手 - 酷狗榜歌${i}`, duration: 200 })),
        },
      };
    case "/api/v3/tag/list":
      return {
        data: {
          info: [
            {
              name: "主题",
              children: [
                { name: "伤感", special_tag_id: 1, is_hot: 1 },
                { name: "运动", id: 2 },
              ],
            },
          ],
        },
      };
    case "/api/v3/search/special":
      return {
        data: {
          total: 1,
          info: [
            {
              specialid: 5501,
              specialname: `酷狗${q.get("keyword")}歌单`,
              imgurl: "https://imge.kugou.com/{size}/s.jpg",
              nickname: "酷狗主人",
            },
          ],
        },
      };
    case "/api/v3/special/song":
      return { data: { total: 30, info: range(30, (i) => ({ hash: `S${i}`, filename: `酷狗单手 - 酷狗单歌${i}` })) } };
    case "/search":
      return { candidates: [{ id: "9", accesskey: "AK" }] };
    case "/download":
      return { content: Buffer.from("[00:00.00]酷狗歌词第一行\n[00:04.00]酷狗歌词第二行").toString("base64") };
    default:
      return undefined;
  }
}

function kwAnswers(path, q, total, config) {
  switch (path) {
    case "/r.s": {
      const p = pageNumber(q.get("pn"), 0);
      return {
        TOTAL: String(total),
        abslist: range(30, (i) => ({
          DC_TARGETID: String(9000 + p * 30 + i),
          SONGNAME: `${q.get("all")} 酷我歌${p * 30 + i}`,
          ARTIST: "酷我歌手",
          ALBUM: "酷我专辑",
          DURATION: "199",
        })),
      };
    }
    case "/newh5/singles/songinfoandlrc":
      return {
        data: {
          lrclist: [
            { time: "0.5", lineLyric: "酷我歌词第一行" },
            { time: "5.25", lineLyric: "酷我歌词第二行" },
          ],
        },
      };
    case "/q.k":
      return {
        child: [{ source: "1", sourceid: "16", name: "酷我热歌榜", pic: "https://img1.kwcdn.kuwo.cn/star/rank.jpg" }],
      };
    case "/api/bd/bang/bang_info": {
      const data = q.get("data");
      const time = q.get("time");
      const key = Buffer.from(config.kw.key, "hex");
      const sign = createHash("md5")
        .update(config.kw.appId + data + time)
        .digest("hex")
        .toUpperCase();
      if (q.get("appId") !== config.kw.appId || q.get("sign") !== sign)
        return { status: 403, type: "text/plain", body: "bad sign" };
      const d = createDecipheriv("aes-128-ecb", key, null);
      const params = JSON.parse(Buffer.concat([d.update(Buffer.from(data, "base64")), d.final()]).toString("utf8"));
      if (params.carSource !== config.kw.carSource) return { status: 403, type: "text/plain", body: "bad client" };
      const answer = JSON.stringify({
        code: 200,
        data: {
          name: "酷我热歌榜",
          total: 30,
          musiclist: range(30, (i) => ({
            id: String(7000 + params.pn * 30 + i),
            name: `酷我热歌${i}`,
            artist: "酷我榜手",
            album: "酷我榜专辑",
            duration: "200",
          })),
        },
      });
      const c = createCipheriv("aes-128-ecb", key, null);
      return { type: "text/plain", body: Buffer.concat([c.update(answer, "utf8"), c.final()]).toString("base64") };
    }
    case "/api/pc/classify/playlist/getTagList":
      return {
        code: 200,
        data: [
          {
            name: "心情",
            data: [
              { id: "146", name: "怀旧", digest: "10000" },
              { id: "5", name: "不算", digest: "43" },
            ],
          },
        ],
      };
    case "/api/pc/classify/playlist/getRcmTagList":
      return { code: 200, data: [{ data: [{ id: "146", name: "怀旧", digest: "10000" }] }] };
    case "/api/pc/classify/playlist/getRcmPlayList":
    case "/api/pc/classify/playlist/getTagPlayList":
      return {
        code: 200,
        data: {
          total: 1,
          data: [
            {
              id: "3344",
              name: `酷我歌单${q.get("id") ?? ""}`,
              img: "https://img1.kwcdn.kuwo.cn/star/pl.jpg",
              uname: "酷我主人",
            },
          ],
        },
      };
    case "/pl.svc": {
      const rn = Number(q.get("rn"));
      const from = Number(q.get("pn")) * rn;
      return {
        result: "ok",
        title: "酷我歌单",
        total,
        musiclist: range(Math.max(0, Math.min(rn, total - from)), (i) => ({
          id: String(8000 + from + i),
          name: `酷我单曲${from + i}`,
          artist: "酷我歌手己",
          album: "酷我专辑",
          duration: "201",
        })),
      };
    }
    default:
      return undefined;
  }
}

const wySong = (id) => ({
  id,
  name: `网易歌${id - 100000}`,
  ar: [{ name: "网易歌手" }],
  al: { name: "网易专辑", picUrl: "https://p1.music.126.net/a.jpg" },
  dt: 230000,
});

function wyAnswers(path, q, form, total) {
  switch (path) {
    case "/api/search/get/web": {
      const offset = Number(form.get("offset") ?? 0);
      const keyword = form.get("s");
      switch (form.get("type")) {
        case "10":
          return {
            result: {
              albumCount: 1,
              albums: [
                {
                  id: 3001,
                  name: `${keyword} 网易专辑`,
                  picUrl: "https://p1.music.126.net/a.jpg",
                  artist: { name: "网易歌手" },
                  publishTime: Date.UTC(2020, 0, 1),
                  size: 2,
                },
              ],
            },
          };
        case "100":
          return {
            result: {
              artistCount: 1,
              artists: [{ id: 4001, name: "网易歌手", picUrl: "https://p1.music.126.net/p.jpg", fansSize: 1000 }],
            },
          };
        case "1000":
          return {
            result: {
              playlistCount: 1,
              playlists: [
                {
                  id: 5001,
                  name: `${keyword} 网易歌单`,
                  coverImgUrl: "https://p1.music.126.net/s.jpg",
                  trackCount: 2,
                  creator: { nickname: "网易主人" },
                },
              ],
            },
          };
        default:
          return {
            result: {
              songCount: total,
              songs: range(30, (i) => ({
                id: 100000 + offset + i,
                name: `${keyword} 网易歌${offset + i}`,
                artists: [{ name: "网易歌手" }],
                album: { name: "网易专辑" },
                duration: 230000,
              })),
            },
          };
      }
    }
    case "/api/song/detail/":
      return { songs: JSON.parse(q.get("ids") ?? "[]").map(wySong) };
    case "/api/song/lyric":
      return { lrc: { lyric: "[00:00.00]网易歌词第一行\n[00:06.00]网易歌词第二行" }, tlyric: { lyric: "" } };
    case "/api/toplist/detail":
      return {
        list: [
          { id: 19723756, name: "飙升榜", coverImgUrl: "https://p1.music.126.net/t.jpg", updateFrequency: "每天更新" },
          { id: 3779629, name: "新歌榜", coverImgUrl: "https://p1.music.126.net/t2.jpg", updateFrequency: "每天更新" },
        ],
      };
    case "/api/v6/playlist/detail":
      return {
        playlist: {
          id: Number(q.get("id")),
          name: "网易歌单",
          coverImgUrl: "https://p1.music.126.net/s.jpg",
          description: "网易歌单说明",
          trackCount: 2,
          trackIds: [{ id: 100001 }, { id: 100002 }],
          creator: { nickname: "网易主人" },
        },
      };
    case "/api/playlist/hottags":
      return { tags: [{ name: "华语" }, { name: "流行" }, { name: "摇滚" }] };
    case "/api/playlist/list":
      return {
        more: false,
        total: 1,
        playlists: [
          {
            id: 5002,
            name: `网易${q.get("cat")}歌单`,
            coverImgUrl: "https://p1.music.126.net/s.jpg",
            creator: { nickname: "网易主人" },
          },
        ],
      };
    case "/api/artist/albums/4001":
      return {
        more: false,
        hotAlbums: [
          {
            id: 3001,
            name: "网易专辑",
            picUrl: "https://p1.music.126.net/a.jpg",
            artist: { name: "网易歌手" },
            publishTime: Date.UTC(2020, 0, 1),
            size: 2,
          },
        ],
      };
    case "/api/v1/artist/songs":
      return { more: false, total: 2, songs: [wySong(100001), wySong(100002)] };
    case "/api/v1/album/3001":
      return {
        album: {
          id: 3001,
          name: "网易专辑",
          picUrl: "https://p1.music.126.net/a.jpg",
          artist: { name: "网易歌手" },
          description: "网易专辑说明",
          publishTime: Date.UTC(2020, 0, 1),
          size: 2,
        },
        songs: [wySong(100001), wySong(100002)],
      };
    default:
      return undefined;
  }
}

function mgAnswers(path, q, total, config, audioUrl) {
  switch (path) {
    case "/MIGUM2.0/v1.0/content/search_all.do": {
      const p = pageNumber(q.get("pageNo"));
      return {
        songResultData: {
          totalCount: total,
          result: range(30, (i) => ({
            id: String(p * 30 + i),
            copyrightId: `6000${p * 30 + i}`,
            contentId: "6000000000000" + String(p * 30 + i).padStart(5, "0"),
            name: `${q.get("text")} 咪咕歌${p * 30 + i}`,
            singers: [{ name: "咪咕歌手" }],
            albums: [{ name: "咪咕专辑" }],
            lyricUrl: "https://music.migu.cn/lyric/1.lrc",
          })),
        },
      };
    }
    case "/lyric/1.lrc":
      return { type: "text/plain", body: "[00:00.00]咪咕歌词第一行\n[00:03.00]咪咕歌词第二行" };
    case "/MIGUM2.0/v1.0/content/sub/listenSong.do":
      if (q.get("userId") !== config.mg.userId) return { status: 403, type: "text/plain", body: "" };
      return { status: 302, headers: { location: audioUrl }, type: "text/plain", body: "" };
    default:
      return undefined;
  }
}

function qsAnswers(path, req, body, total, state) {
  if (path === "/api/luna/v1/platform/client/token/get/") {
    state.tokens += 1;
    return { client_token: "tok" + state.tokens, expires_time: Math.floor(Date.now() / 1000) + 3600 };
  }
  if (path === "/api/luna/v1/platform/search/") {
    if (!String(req.headers["access-token"] ?? "").startsWith("tok")) return { err_no: 28001008 };
    if (state.qsFailure) return { err_no: state.qsFailure };
    const cursor = Number(body?.cursor ?? 0);
    const next = cursor + 30 < total ? String(cursor + 30) : undefined;
    return {
      err_no: 0,
      data: {
        result_groups: [
          {
            id: "tracks",
            has_more: Boolean(next),
            next_cursor: next,
            data: range(30, (i) => ({
              entity: {
                track: {
                  base_info: { id: `qs${cursor + i}`, name: `${body?.q} 汽水歌${cursor + i}`, duration_ms: 180000 },
                  related_info: { artist_links: [{ name: "汽水歌手" }], album_link: { name: "汽水专辑" } },
                },
              },
            })),
          },
        ],
      },
    };
  }
  return undefined;
}

/** The keyword a search request carries, whatever the service. */
function searchKeyword(q, form, json) {
  return q.get("w") ?? q.get("keyword") ?? q.get("all") ?? q.get("text") ?? form.get("s") ?? json?.q ?? null;
}

/**
 * The handlers by host name for `startServiceFixture`. `audioUrl`: where
 * Migu's resolver points; `delayMs`: every answer held that long (the
 * benchmarks' service time); `total`: songs per search and per Kuwo sheet; `hold`: a keyword
 * whose searches are never answered (the test of cancelled searches);
 * `hostile`: a keyword whose searches get an HTML page with status 200;
 * `state.qsFailure`: a service code the Qishui search answers with.
 * Answers {hosts, state, heldClosed}: `heldClosed` counts held searches whose
 * connection the client closed.
 */
export function catalogueServices({
  audioUrl,
  config = TEST_HELPER_CONFIG,
  delayMs = 0,
  total = 90,
  hold,
  hostile,
} = {}) {
  const state = { tokens: 0, qsFailure: 0, held: 0, heldClosed: 0, delayMs };
  const handler = (name) => async (req, res, raw) => {
    const url = new URL(req.url ?? "/", "http://" + name);
    const path = url.pathname;
    const q = url.searchParams;
    const type = String(req.headers["content-type"] ?? "");
    const form = new URLSearchParams(type.includes("form-urlencoded") ? raw.toString("utf8") : "");
    let json;
    try {
      json = type.includes("json") && raw.length > 0 ? JSON.parse(raw.toString("utf8")) : undefined;
    } catch {
      json = undefined;
    }
    const service = serviceOf(name);
    if (hold !== undefined && searchKeyword(q, form, json) === hold) {
      state.held += 1;
      res.on("close", () => (state.heldClosed += 1));
      return;
    }
    if (hostile !== undefined && searchKeyword(q, form, json) === hostile) {
      res
        .writeHead(200, { "content-type": "text/html; charset=utf-8" })
        .end("<!doctype html><title>维护中</title><p>服务维护中</p>");
      return;
    }
    if (/\.(jpg|png)$/.test(path)) {
      res.writeHead(200, { "content-type": "image/png" }).end(pictureOf(service));
      return;
    }
    const answer =
      service === "tx"
        ? txAnswers(path, q, total)
        : service === "kg"
          ? kgAnswers(path, q, total)
          : service === "kw"
            ? kwAnswers(path, q, total, config)
            : service === "wy"
              ? wyAnswers(path, q, form, total)
              : service === "mg"
                ? mgAnswers(path, q, total, config, audioUrl)
                : service === "qs"
                  ? qsAnswers(path, req, json, total, state)
                  : undefined;
    if (state.delayMs > 0) await new Promise((r) => setTimeout(r, state.delayMs));
    if (answer === undefined) {
      res.writeHead(404, { "content-type": "text/plain" }).end("no such path");
      return;
    }
    const full = answer && typeof answer === "object" && "body" in answer ? answer : { body: answer };
    const text = typeof full.body === "string" ? full.body : JSON.stringify(full.body);
    res
      .writeHead(full.status ?? 200, {
        "content-type": full.type ?? "application/json; charset=utf-8",
        ...(full.headers ?? {}),
      })
      .end(text);
  };
  const hosts = Object.fromEntries(catalogueHostNames().map((name) => [name, handler(name)]));
  return { hosts, state };
}
