// The music services on loopback for the end-to-end tests and benchmarks:
// one https server (a certificate for every service name, signed by a test
// CA made here) and one http server (Kugou's CDN and the other plain-http
// names), both answering by Host. The program reaches them through the
// simulated-services host map, so URLs, Host headers and TLS names stay the
// real ones. Every answer is written by hand from the services' field lists;
// every request is recorded, and Kuwo's signed chart query is checked with
// Node's crypto.
import { createCipheriv, createDecipheriv, createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

/** The service origins, read from the helpers' one origin table. */
export function serviceOrigins() {
  const table = readFileSync(fileURLToPath(new URL("../origins.ts", import.meta.url)), "utf8");
  return [...new Set([...table.matchAll(/"(https?:\/\/[a-z0-9.-]+)"/gi)].map((m) => m[1]))];
}

/** Obvious test values of the helper configuration (the program's `plugin.helperConfig`). */
export const TEST_HELPER_CONFIG = {
  kw: { key: "00112233445566778899aabbccddeeff", appId: "testappidabc", appUid: "12345678", carSource: "org.example.carplayer" },
  mg: { userId: "12345678901234567890123" },
  qs: Object.fromEntries(
    ["aid", "app_id", "app_name", "version_code", "version_name", "channel", "sdk_aid", "caller_name", "sdk_version_code", "sdk_version_name", "sdk_channel", "vehicle_type", "device_brand", "device_type"].map((k) => [k, "test-" + k.replace(/_/g, "-")]),
  ),
};

/** A test CA and one server certificate for all names, made with openssl in `dir`. */
function makeCertificates(dir, names) {
  mkdirSync(dir, { recursive: true });
  const run = (args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  run(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Qirvo test CA", "-keyout", "ca.key", "-out", "ca.pem"]);
  run(["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=services", "-keyout", "server.key", "-out", "server.csr"]);
  writeFileSync(join(dir, "san.ext"), "subjectAltName=" + names.map((n) => "DNS:" + n).join(",") + "\n");
  run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem"]);
  return { caFile: join(dir, "ca.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const PAGES = 3;
const total = 30 * PAGES;
const pageOf = (q, name, base = 1) => Math.max(0, Number(q.get(name) ?? base) - base);

// ---- answers per service ----------------------------------------------------------------

function txAnswers(req, q) {
  switch (req.path) {
    case "/soso/fcgi-bin/client_search_cp": {
      const p = pageOf(q, "p");
      return { code: 0, data: { song: { totalnum: total, list: range(30, (i) => ({ songmid: `txm${p * 30 + i}`, songid: p * 30 + i, songname: `QQ歌${p * 30 + i}`, singer: [{ name: "QQ歌手" }], albumname: "QQ专辑", albummid: "albmid", interval: 200 })) } } };
    }
    case "/lyric/fcgi-bin/fcg_query_lyric_new.fcg":
      return { lyric: "[00:00.00]QQ 歌词第一行\n[00:05.00]第二行", trans: "" };
    case "/v8/fcg-bin/fcg_myqq_toplist.fcg":
      return { data: { topList: [{ id: 4, topTitle: "QQ巅峰榜", picUrl: "https://y.gtimg.cn/chart.jpg", listenCount: 100 }] } };
    case "/v8/fcg-bin/fcg_v8_toplist_cp.fcg":
      return { total_song_num: 40, topinfo: { info: "榜单说明" }, songlist: range(q.get("song_begin") === "0" ? 30 : 10, (i) => ({ data: { songmid: `top${i}`, songname: `榜歌${i}`, singer: [{ name: "甲" }] } })) };
    case "/splcloud/fcgi-bin/fcg_get_diss_tag_conf.fcg":
      return { data: { categories: [{ categoryGroupName: "语种", items: [{ categoryId: 165, categoryName: "国语" }, { categoryId: 167, categoryName: "英语" }] }] } };
    case "/splcloud/fcgi-bin/fcg_get_diss_by_tag.fcg":
      return { data: { sum: 2, list: [{ dissid: 7001, dissname: `歌单${q.get("categoryId")}`, imgurl: "https://y.gtimg.cn/sheet.jpg", listennum: 9, creator: { name: "主人" } }] } };
    case "/qzone/fcg-bin/fcg_ucc_getcdinfo_byids_cp.fcg":
      return { cdlist: [{ dissid: 7001, dissname: "QQ歌单", desc: "说明", songlist: range(40, (i) => ({ songmid: `sheet${i}`, songname: `单曲${i}`, singer: [{ name: "乙" }] })) }] };
    default:
      return undefined;
  }
}

function kgAnswers(req, q) {
  switch (req.path) {
    case "/api/v3/search/song": {
      const p = pageOf(q, "page");
      return { data: { total, info: range(30, (i) => ({ hash: `KGH${p * 30 + i}`, filename: `酷狗歌手 - 酷狗歌${p * 30 + i}`, album_name: "酷狗专辑", duration: 210 })) } };
    }
    case "/api/v3/rank/list":
      return { data: { info: [{ rankid: 8888, rankname: "酷狗TOP500", imgurl: "https://imge.kugou.com/{size}/rank.jpg" }] } };
    case "/api/v3/rank/song":
      return { data: { total: 30, info: range(30, (i) => ({ hash: `R${i}`, filename: `榜手 - 榜歌${i}` })) } };
    case "/api/v3/tag/list":
      return { data: { info: [{ name: "主题", children: [{ name: "伤感", special_tag_id: 1, is_hot: 1 }, { name: "运动", id: 2 }] }] } };
    case "/api/v3/search/special":
      return { data: { total: 1, info: [{ specialid: 5501, specialname: `酷狗${q.get("keyword")}单`, imgurl: "https://imge.kugou.com/{size}/s.jpg", nickname: "丙" }] } };
    case "/api/v3/special/song":
      return { data: { total: 30, info: range(30, (i) => ({ hash: `S${i}`, filename: `单手 - 单歌${i}` })) } };
    case "/search":
      return { candidates: [{ id: "9", accesskey: "AK" }] };
    case "/download":
      return { content: Buffer.from("[00:00.00]酷狗歌词\n[00:04.00]下一行").toString("base64") };
    default:
      return undefined;
  }
}

function kwAnswers(req, q, config) {
  switch (req.path) {
    case "/r.s": {
      const p = pageOf(q, "pn", 0);
      return { TOTAL: String(total), abslist: range(30, (i) => ({ DC_TARGETID: String(9000 + p * 30 + i), SONGNAME: `酷我歌${p * 30 + i}`, ARTIST: "酷我歌手", ALBUM: "酷我专辑", DURATION: "199" })) };
    }
    case "/newh5/singles/songinfoandlrc":
      return { data: { lrclist: [{ time: "0.5", lineLyric: "酷我歌词" }, { time: "65.25", lineLyric: "第二行" }] } };
    case "/q.k":
      return { child: [{ source: "1", sourceid: "16", name: "酷我热歌榜", pic: "https://img1.kwcdn.kuwo.cn/star/rank.jpg" }] };
    case "/api/bd/bang/bang_info": {
      const data = q.get("data");
      const time = q.get("time");
      const key = Buffer.from(config.kw.key, "hex");
      const sign = createHash("md5").update(config.kw.appId + data + time).digest("hex").toUpperCase();
      if (q.get("appId") !== config.kw.appId || q.get("sign") !== sign) return { status: 403, body: "bad sign" };
      const d = createDecipheriv("aes-128-ecb", key, null);
      const params = JSON.parse(Buffer.concat([d.update(Buffer.from(data, "base64")), d.final()]).toString("utf8"));
      const answer = JSON.stringify({ code: 200, data: { name: "酷我热歌榜", total: 30, musiclist: range(30, (i) => ({ id: String(7000 + params.pn * 30 + i), name: `热歌${i}`, artist: "丁" })) } });
      const c = createCipheriv("aes-128-ecb", key, null);
      return { type: "text/plain", body: Buffer.concat([c.update(answer, "utf8"), c.final()]).toString("base64") };
    }
    case "/api/pc/classify/playlist/getTagList":
      return { code: 200, data: [{ name: "心情", data: [{ id: "146", name: "怀旧", digest: "10000" }, { id: "5", name: "不算", digest: "43" }] }] };
    case "/api/pc/classify/playlist/getRcmTagList":
      return { code: 200, data: [{ data: [{ id: "146", name: "怀旧", digest: "10000" }] }] };
    case "/api/pc/classify/playlist/getRcmPlayList":
    case "/api/pc/classify/playlist/getTagPlayList":
      return { code: 200, data: { total: 1, data: [{ id: "3344", name: `酷我歌单${q.get("id") ?? ""}`, img: "https://img1.kwcdn.kuwo.cn/star/pl.jpg", uname: "戊" }] } };
    case "/pl.svc":
      return { result: "ok", title: "酷我歌单", total: 30, musiclist: range(Math.min(30, Number(q.get("rn"))), (i) => ({ id: String(8000 + i), name: `单曲${i}`, artist: "己" })) };
    default:
      return undefined;
  }
}

function wyAnswers(req, q, form) {
  switch (req.path) {
    case "/api/search/get/web": {
      const offset = Number(form.get("offset") ?? 0);
      const type = form.get("type");
      if (type === "10") return { result: { albumCount: 1, albums: [{ id: 3001, name: "网易专辑", picUrl: "https://p1.music.126.net/a.jpg", artist: { name: "网易歌手" }, publishTime: Date.UTC(2020, 0, 1), size: 2 }] } };
      if (type === "100") return { result: { artistCount: 1, artists: [{ id: 4001, name: "网易歌手", picUrl: "https://p1.music.126.net/p.jpg", fansSize: 1000 }] } };
      if (type === "1000") return { result: { playlistCount: 1, playlists: [{ id: 5001, name: "网易歌单", coverImgUrl: "https://p1.music.126.net/s.jpg", trackCount: 2, creator: { nickname: "庚" } }] } };
      return { result: { songCount: total, songs: range(30, (i) => ({ id: 100000 + offset + i, name: `网易歌${offset + i}`, artists: [{ name: "网易歌手" }], album: { name: "网易专辑" }, duration: 230000 })) } };
    }
    case "/api/song/detail/":
      return { songs: JSON.parse(q.get("ids") ?? "[]").map((id) => ({ id, name: `网易歌${id - 100000}`, ar: [{ name: "网易歌手" }], al: { name: "网易专辑", picUrl: "https://p1.music.126.net/a.jpg" }, dt: 230000 })) };
    case "/api/song/lyric":
      return { lrc: { lyric: "[00:00.00]网易歌词\n[00:06.00]第二行" }, tlyric: { lyric: "" } };
    case "/api/toplist/detail":
      return { list: [{ id: 19723756, name: "飙升榜", coverImgUrl: "https://p1.music.126.net/t.jpg", updateFrequency: "每天更新" }] };
    case "/api/v6/playlist/detail":
      return { playlist: { id: Number(q.get("id")), name: "网易歌单", trackCount: 2, trackIds: [{ id: 100001 }, { id: 100002 }] } };
    case "/api/playlist/hottags":
      return { tags: [{ name: "华语" }, { name: "流行" }] };
    case "/api/playlist/list":
      return { more: false, total: 1, playlists: [{ id: 5002, name: `${q.get("cat")}歌单`, coverImgUrl: "https://p1.music.126.net/s.jpg" }] };
    case "/api/artist/albums/4001":
      return { more: false, hotAlbums: [{ id: 3001, name: "网易专辑", picUrl: "https://p1.music.126.net/a.jpg", artist: { name: "网易歌手" } }] };
    case "/api/v1/artist/songs":
      return { more: false, total: 2, songs: [{ id: 100001, name: "网易歌1", ar: [{ name: "网易歌手" }] }, { id: 100002, name: "网易歌2", ar: [{ name: "网易歌手" }] }] };
    default:
      if (req.path.startsWith("/api/v1/album/")) return { album: { id: 3001, name: "网易专辑", picUrl: "https://p1.music.126.net/a.jpg", artist: { name: "网易歌手" } }, songs: [{ id: 100001, name: "网易歌1" }, { id: 100002, name: "网易歌2" }] };
      return undefined;
  }
}

function mgAnswers(req, q, config, audioUrl) {
  switch (req.path) {
    case "/MIGUM2.0/v1.0/content/search_all.do": {
      const p = pageOf(q, "pageNo");
      return { songResultData: { totalCount: total, result: range(30, (i) => ({ id: String(p * 30 + i), copyrightId: `6000${p * 30 + i}`, contentId: String(600000000000000000 + p * 30 + i).slice(0, 18), name: `咪咕歌${p * 30 + i}`, singers: [{ name: "咪咕歌手" }], albums: [{ name: "咪咕专辑" }], lyricUrl: "https://music.migu.cn/lyric/1.lrc" })) } };
    }
    case "/lyric/1.lrc":
      return { type: "text/plain", body: "[00:00.00]咪咕歌词\n[00:03.00]第二行" };
    case "/MIGUM2.0/v1.0/content/sub/listenSong.do":
      if (q.get("userId") !== config.mg.userId) return { status: 403, body: "" };
      return { status: 302, headers: { location: audioUrl }, body: "" };
    default:
      return undefined;
  }
}

function qsAnswers(req, q, body, state) {
  if (req.path === "/api/luna/v1/platform/client/token/get/") {
    state.tokens += 1;
    return { client_token: "tok" + state.tokens, expires_time: Math.floor(Date.now() / 1000) + 3600 };
  }
  if (req.path === "/api/luna/v1/platform/search/") {
    if (!req.headers["access-token"]) return { err_no: 28001008 };
    const cursor = Number(body?.cursor ?? 0);
    const next = cursor + 30 < total ? String(cursor + 30) : undefined;
    return {
      err_no: 0,
      data: {
        result_groups: [{
          id: "tracks",
          has_more: Boolean(next),
          next_cursor: next,
          data: range(30, (i) => ({ entity: { track: { base_info: { id: `qs${cursor + i}`, name: `汽水歌${cursor + i}`, duration_ms: 180000 }, related_info: { artist_links: [{ name: "汽水歌手" }], album_link: { name: "汽水专辑" } } } } })),
        }],
      },
    };
  }
  return undefined;
}

/**
 * Starts the services. `delayMs` holds every answer that long (the
 * benchmarks' service time); `audioUrl` is where Migu's resolver points.
 */
export async function startServicesFixture({ dir, delayMs = 0, audioUrl, config = TEST_HELPER_CONFIG } = {}) {
  const origins = serviceOrigins();
  const secureNames = origins.filter((o) => o.startsWith("https:")).map((o) => new URL(o).hostname);
  const { caFile, key, cert } = makeCertificates(dir, secureNames);
  const requests = [];
  const sockets = new Set();
  const state = { tokens: 0 };
  const serviceOf = (host) => {
    const name = host.split(":")[0];
    for (const [key, list] of Object.entries({ tx: ["qq.com", "gtimg.cn"], kg: ["kugou.com"], kw: ["kuwo.cn"], wy: ["163.com", "126.net"], mg: ["migu.cn"], qs: ["qishui.com", "douyinpic.com"] })) {
      if (list.some((d) => name === d || name.endsWith("." + d))) return key;
    }
    return undefined;
  };

  const handle = async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString("utf8");
    const host = req.headers.host ?? "";
    const url = new URL(req.url ?? "/", "http://" + host);
    const record = { host, method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body: raw };
    requests.push(record);
    let body;
    try {
      body = raw && req.headers["content-type"]?.includes("json") ? JSON.parse(raw) : undefined;
    } catch {
      body = undefined;
    }
    const form = new URLSearchParams(req.headers["content-type"]?.includes("form-urlencoded") ? raw : "");
    const service = serviceOf(host);
    const answer =
      service === "tx" ? txAnswers(record, url.searchParams)
      : service === "kg" ? kgAnswers(record, url.searchParams)
      : service === "kw" ? kwAnswers(record, url.searchParams, config)
      : service === "wy" ? wyAnswers(record, url.searchParams, form)
      : service === "mg" ? mgAnswers(record, url.searchParams, config, audioUrl)
      : service === "qs" ? qsAnswers(record, url.searchParams, body, state)
      : undefined;
    if (delayMs > 0) await new Promise((r) => setTimeout(r, delayMs));
    if (answer === undefined) return res.writeHead(404, { "content-type": "text/plain" }).end("no such path");
    const full = answer && typeof answer === "object" && "body" in answer ? answer : { body: answer };
    const text = typeof full.body === "string" ? full.body : JSON.stringify(full.body);
    res.writeHead(full.status ?? 200, { "content-type": full.type ?? "application/json; charset=utf-8", ...(full.headers ?? {}) }).end(text);
  };

  const track = (server) => server.on("connection", (s) => (sockets.add(s), s.on("close", () => sockets.delete(s))));
  const https = createHttps({ key, cert }, (req, res) => void handle(req, res));
  const http = createHttp((req, res) => void handle(req, res));
  track(https);
  https.on("secureConnection", () => {});
  track(http);
  await Promise.all([new Promise((r) => https.listen(0, "127.0.0.1", r)), new Promise((r) => http.listen(0, "127.0.0.1", r))]);
  // "name:port" as a URL reaches it → where the connection goes instead
  // (the same name may be served over both schemes).
  const hostMap = {};
  for (const o of origins) {
    const u = new URL(o);
    const secure = u.protocol === "https:";
    hostMap[u.hostname + ":" + (u.port || (secure ? 443 : 80))] = "127.0.0.1:" + (secure ? https.address().port : http.address().port);
  }
  return {
    caFile,
    hostMap,
    ports: [https.address().port, http.address().port],
    requests,
    state,
    /** Open connections now (a new keyword must have closed the old search's). */
    openConnections: () => sockets.size,
    async close() {
      for (const s of sockets) s.destroy();
      await Promise.all([new Promise((r) => https.close(r)), new Promise((r) => http.close(r))]);
    },
  };
}
