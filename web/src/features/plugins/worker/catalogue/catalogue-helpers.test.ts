// The built-in catalogue helpers in the real worker and host: service answers
// written by hand from the field lists, served by host name through a relay
// fixture that keeps the native relay's cap and target policy.
import { createCipheriv, createDecipheriv, createHash } from "node:crypto";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { LxWorkerHost } from "../../host/lx-worker-host";
import { ORIGINS } from "./origins";
import { makeQsHelpers } from "./qs";
import { decryptChartAnswer } from "./kw";
import { TEST_HELPER_CONFIG } from "./testing/services-fixture.mjs";
import {
  ALL_KEYS_SCRIPT,
  fixtureRelay,
  startWorkerHost,
  type FixtureHandler,
  type FixtureRequest,
} from "./testing/node-worker";
import type { HelperCall } from "./toolkit";

const hostOf = (origin: string) => new URL(origin).host;
const routes: Record<string, FixtureHandler> = {};
const { relay, log, cancelled } = fixtureRelay(routes);
let host: LxWorkerHost;
let helperConfig: unknown = TEST_HELPER_CONFIG;

const P = (key: string) => "test-" + key;
const call = (key: string, method: string, args: unknown[], timeoutMs?: number, signal?: AbortSignal) =>
  host.callMethod(P(key), method, args, timeoutMs, signal);
const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ ok: true as const, value }),
    (error: { failure?: unknown; message?: string }) => ({
      ok: false as const,
      failure: error.failure,
      message: error.message,
    }),
  );
const requestsTo = (origin: string) => log.filter((r) => r.host === hostOf(origin));
function route(origin: string, byPath: Record<string, (req: FixtureRequest) => unknown>) {
  routes[hostOf(origin)] = async (req) => {
    const answer = byPath[req.path];
    if (!answer) return { status: 404, body: "" };
    const value = await answer(req);
    return value && typeof value === "object" && "status" in (value as object)
      ? (value as { status: number })
      : { body: value };
  };
}

beforeAll(async () => {
  host = await startWorkerHost(relay, () => helperConfig);
  await host.initialize(ALL_KEYS_SCRIPT);
});

describe("delegates", () => {
  it("offer each key's helpers and search types; configured values open Kuwo's charts and tags", () => {
    const byKey = Object.fromEntries(host.getDelegates().map((d) => [d.lxSourceKey, d]));
    const sheetMethods = [
      "getTopLists",
      "getTopListDetail",
      "getRecommendSheetTags",
      "getRecommendSheetsByTag",
      "getMusicSheetInfo",
    ];
    expect(byKey.tx.supportedMethod).toEqual([
      "getMediaSource",
      "search",
      "getLyric",
      "importMusicSheet",
      ...sheetMethods,
    ]);
    expect(byKey.kw.supportedMethod).toEqual(byKey.tx.supportedMethod);
    expect(byKey.wy.supportedMethod).toEqual([
      "getMediaSource",
      "search",
      "getLyric",
      "getMusicInfo",
      "importMusicSheet",
      "getAlbumInfo",
      "getArtistWorks",
      ...sheetMethods,
    ]);
    expect(byKey.wy.supportedSearchType).toEqual(["music", "album", "artist", "sheet", "lyric"]);
    expect(byKey.mg.supportedMethod).toEqual(["getMediaSource", "search", "getLyric"]);
    expect(byKey.qs.supportedMethod).toEqual(["getMediaSource", "search"]);
    expect(byKey.qs.supportedSearchType).toEqual(["music"]);
  });
});

describe("QQ Music", () => {
  it("search maps songs, asks one page and ends by the total", async () => {
    const songs = Array.from({ length: 30 }, (_, i) => ({
      songmid: "mid" + i,
      songid: 100 + i,
      songname: "<b>歌</b>&amp;" + i,
      singer: [{ name: "甲" }, { name: "乙" }],
      albumname: "专辑",
      albummid: "alb" + i,
      interval: 200,
      media_mid: "media" + i,
    }));
    route(ORIGINS.tx.api, {
      "/soso/fcgi-bin/client_search_cp": () => ({ code: 0, data: { song: { list: songs, totalnum: 31 } } }),
    });
    const first = (await call("tx", "search", ["周 杰", 1, "music"])) as {
      isEnd: boolean;
      data: Record<string, unknown>[];
    };
    expect(first.isEnd).toBe(false);
    expect(first.data[0]).toMatchObject({
      id: "mid0",
      platform: P("tx"),
      title: "歌&0",
      artist: "甲 / 乙",
      album: "专辑",
      duration: 200,
      artwork: ORIGINS.tx.image + "/music/photo_new/T002R300x300M000alb0.jpg",
      songmid: "mid0",
      songId: "100",
      strMediaMid: "media0",
    });
    const sent = requestsTo(ORIGINS.tx.api).at(-1)!;
    expect(Object.fromEntries(sent.query)).toEqual({ format: "json", w: "周 杰", p: "1", n: "30" });
    expect(sent.headers).toEqual({ "user-agent": "Mozilla/5.0" });
    expect(((await call("tx", "search", ["x", 2, "music"])) as { isEnd: boolean }).isEnd).toBe(true);
    expect(await call("tx", "search", ["x", 1, "album"])).toEqual({ isEnd: true, data: [] });
  });

  const chunk = (begin: number, mids: string[], extra: Record<string, unknown> = {}) => ({
    code: 0,
    req: {
      code: 0,
      data: {
        code: 0,
        subcode: 0,
        dirinfo: { id: 12345 },
        total_song_num: 3,
        hasmore: begin + mids.length < 3 ? 1 : 0,
        songlist: mids.map((mid) => ({
          mid,
          id: 1,
          name: "n" + mid,
          singer: [{ name: "s" }],
          album: { name: "a", mid: "am" },
        })),
        ...extra,
      },
    },
  });

  it("imports a sheet in chunks, a repeated mid once, the counts as reported", async () => {
    const begins: number[] = [];
    route(ORIGINS.tx.unified, {
      "/cgi-bin/musicu.fcg": (req) => {
        const param = (req.body as { req: { param: { song_begin: number; disstid: number } } }).req.param;
        begins.push(param.song_begin);
        expect(param.disstid).toBe(12345);
        return param.song_begin === 0 ? chunk(0, ["a", "b"]) : chunk(2, ["a"]);
      },
    });
    const songs = (await call("tx", "importMusicSheet", ["看看 https://y.qq.com/n/ryqq/playlist/12345，好听"])) as {
      id: string;
    }[];
    expect(songs.map((s) => s.id)).toEqual(["a", "b"]);
    expect(begins).toEqual([0, 2]);
    expect(requestsTo(ORIGINS.tx.unified).at(-1)!.headers["content-type"]).toBe("application/json");
    const before = log.length;
    expect(await call("tx", "importMusicSheet", ["123"])).toEqual([]);
    expect(log.length).toBe(before);
  });

  it.each([
    ["a private sheet", () => chunk(0, [], { code: -100006 }), "QQ 音乐歌单不可读取，请确认歌单存在且已公开"],
    ["another sheet's info", () => chunk(0, ["a"], { dirinfo: { id: 999 } }), "QQ 音乐歌单接口响应异常，请稍后重试"],
    [
      "more songs than a sheet holds",
      () => chunk(0, ["a"], { total_song_num: 100_001 }),
      "QQ 音乐歌单超出单个歌单的曲目上限",
    ],
    [
      "an empty chunk that says there is more",
      () => chunk(0, [], { hasmore: 1 }),
      "QQ 音乐歌单返回的曲目不完整，请稍后重试",
    ],
    [
      "a song without its mid",
      () => ({
        code: 0,
        req: {
          code: 0,
          data: { code: 0, dirinfo: { id: 12345 }, total_song_num: 1, hasmore: 0, songlist: [{ name: "x" }] },
        },
      }),
      "QQ 音乐歌单返回的歌曲信息不完整，请稍后重试",
    ],
    ["a 503", () => ({ status: 503 }), "QQ 音乐歌单接口响应异常，请稍后重试"],
  ])("import refuses %s with its own text", async (_name, answer, text) => {
    route(ORIGINS.tx.unified, { "/cgi-bin/musicu.fcg": answer });
    const got = await failureOf(call("tx", "importMusicSheet", ["12345"]));
    expect(got).toMatchObject({ ok: false, message: text });
  });
});

describe("share-link imports above the limit", () => {
  const many = (n: number, entry: (i: number) => object) => Array.from({ length: n }, (_, i) => entry(i));
  it.each([
    [
      "a Kuwo sheet reporting 10⁹ songs",
      "kw",
      "https://www.kuwo.cn/playlist_detail/3344556",
      () => route(ORIGINS.kw.playlist, { "/pl.svc": () => ({ result: "ok", total: 1e9, musiclist: [] }) }),
      "酷我音乐歌单超出单个歌单的曲目上限",
    ],
    [
      "a NetEase sheet of 100,001 ids",
      "wy",
      "1234",
      () =>
        route(ORIGINS.wy.web, {
          "/api/v6/playlist/detail": () => ({
            code: 200,
            playlist: { id: 1234, trackIds: many(100_001, (i) => ({ id: i + 1 })) },
          }),
        }),
      "网易云音乐歌单超出单个歌单的曲目上限",
    ],
    [
      "a Kugou sheet reporting 10⁹ songs",
      "kg",
      "https://www.kugou.com/yy/special/single/556677.html",
      () => {
        route(ORIGINS.kg.cdnSecure, {
          "/api/v3/special/song": () => ({
            data: { total: 1e9, info: many(200, (i) => ({ hash: "h" + i, filename: "a - b" })) },
          }),
        });
      },
      "酷狗音乐歌单超出单个歌单的曲目上限",
    ],
    [
      "a Kugou collection page of 100,001 songs",
      "kg",
      "https://www.kugou.com/songlist/collection_3_1_2/",
      () =>
        route(ORIGINS.kg.web, {
          "/yy/special/single/collection_3_1_2.html": () =>
            `<script>var data = ${JSON.stringify(many(100_001, () => ({ hash: "h" })))};</script>`,
        }),
      "酷狗音乐歌单超出单个歌单的曲目上限",
    ],
  ])("%s is refused in words, as QQ Music's is", async (_name, key, input, serve, text) => {
    serve();
    const got = await failureOf(call(key, "importMusicSheet", [input]));
    expect(got).toMatchObject({ ok: false, message: text });
  });
});

describe("Kugou", () => {
  it("search splits the file name, sizes covers and pages", async () => {
    route(ORIGINS.kg.search, {
      "/api/v3/search/song": () => ({
        data: {
          total: "2",
          info: [
            {
              hash: "H1",
              filename: "歌手 - 歌名 - 混音",
              trans_param: { union_cover: "https://img.example.org/{size}/c.jpg" },
              duration: 180,
            },
            { audio_id: 7, songname: "别的", authors: [{ author_name: "甲" }] },
          ],
        },
      }),
    });
    const got = (await call("kg", "search", ["k", 1, "lyric"])) as { isEnd: boolean; data: Record<string, unknown>[] };
    expect(got.isEnd).toBe(true);
    expect(got.data[0]).toMatchObject({
      id: "H1",
      title: "歌名 - 混音",
      artist: "歌手",
      artwork: "https://img.example.org/300/c.jpg",
      duration: 180,
      hash: "H1",
    });
    expect(got.data[1]).toMatchObject({ id: "7", title: "别的", artist: "甲" });
    const sent = requestsTo(ORIGINS.kg.search).at(-1)!;
    expect(sent.url.startsWith("http://")).toBe(true);
    expect(sent.query.get("version")).toBe("9108");
    expect(sent.query.get("plat")).toBe("0");
  });

  it("imports a collection link from the web page, not the paging interface", async () => {
    const page =
      '<html><script>var data = [{"hash":"C1","songname":"有[括号]\\"的歌","singername":"甲"},{"hash":"C2","songname":"二"}];\nvar other = [1];</script></html>';
    route(ORIGINS.kg.web, {
      "/yy/special/single/collection_3_abc-9.html": () => ({
        status: 200,
        headers: { "content-type": "text/html" },
        body: page,
      }),
    });
    const before = requestsTo(ORIGINS.kg.cdnSecure).length;
    const songs = (await call("kg", "importMusicSheet", [
      "https://www.kugou.com/songlist/?global_collection_id=collection_3_abc-9",
    ])) as { id: string; title: string }[];
    expect(songs.map((s) => [s.id, s.title])).toEqual([
      ["C1", '有[括号]"的歌'],
      ["C2", "二"],
    ]);
    expect(requestsTo(ORIGINS.kg.cdnSecure).length).toBe(before);
  });

  it.each([
    ["base64 lyric", Buffer.from("[00:01.00]歌词 &#26376;").toString("base64"), { rawLrc: "[00:01.00]歌词 月" }],
    ["bad base64", "@@not base64@@", null],
  ])("lyric: %s", async (_name, content, expected) => {
    route(ORIGINS.kg.lyric, {
      "/search": () => ({ candidates: [{ id: "1", accesskey: "K" }] }),
      "/download": () => ({ content }),
    });
    expect(await call("kg", "getLyric", [{ id: "H", title: "t", artist: "a", duration: 3 }])).toEqual(expected);
    expect(requestsTo(ORIGINS.kg.lyric).at(-2)!.query.get("duration")).toBe("3000");
  });
});

describe("Kuwo", () => {
  const key = Buffer.from(TEST_HELPER_CONFIG.kw.key, "hex");
  const encrypt = (text: string) => {
    const c = createCipheriv("aes-128-ecb", key, null);
    return Buffer.concat([c.update(text, "utf8"), c.final()]).toString("base64");
  };

  it("signs the chart query and reads the encrypted answer", async () => {
    let sent: Record<string, unknown> = {};
    route(ORIGINS.kw.chart, {
      "/api/bd/bang/bang_info": (req) => {
        const data = req.query.get("data")!;
        const time = req.query.get("time")!;
        expect(req.query.get("appId")).toBe(TEST_HELPER_CONFIG.kw.appId);
        expect(req.query.get("sign")).toBe(
          createHash("md5")
            .update(TEST_HELPER_CONFIG.kw.appId + data + time)
            .digest("hex")
            .toUpperCase(),
        );
        const d = createDecipheriv("aes-128-ecb", key, null);
        sent = JSON.parse(Buffer.concat([d.update(Buffer.from(data, "base64")), d.final()]).toString("utf8"));
        const answer = JSON.stringify({
          code: 200,
          data: {
            name: "热歌榜",
            total: 31,
            musiclist: Array.from({ length: 30 }, (_, i) => ({ id: "MUSIC_" + i, name: "歌" + i, artist: "甲" })),
          },
        });
        return {
          status: 200,
          headers: { "content-type": "text/plain" },
          body: encodeURIComponent(encrypt("xx" + answer + "yy")),
        };
      },
    });
    const got = (await call("kw", "getTopListDetail", [{ id: "kw__16", title: "旧" }, 1])) as {
      topListItem: Record<string, unknown>;
      musicList: { id: string }[];
      isEnd: boolean;
    };
    expect(sent).toEqual({
      uid: "",
      devId: "",
      sFrom: "kuwo_sdk",
      user_type: "AP",
      carSource: TEST_HELPER_CONFIG.kw.carSource,
      id: "16",
      pn: 0,
      rn: 30,
    });
    expect(got.topListItem).toMatchObject({ title: "热歌榜", worksNum: 31, raw: { title: "热歌榜" } });
    expect(got.musicList[0].id).toBe("0");
    expect(got.isEnd).toBe(false);
  });

  it.each([
    ["a bad percent escape", "%E4%ZZ", "酷我榜单响应解密失败"],
    ["text that is not base64", "<html>", "酷我榜单响应解密失败"],
    ["a code other than 200", "ENCRYPT:" + JSON.stringify({ code: 500 }), "酷我榜单接口响应异常"],
  ])("a chart answer with %s fails with its text", async (_name, body, message) => {
    const text = body.startsWith("ENCRYPT:") ? encrypt(body.slice(8)) : body;
    route(ORIGINS.kw.chart, {
      "/api/bd/bang/bang_info": () => ({ status: 200, headers: { "content-type": "text/plain" }, body: text }),
    });
    expect(await failureOf(call("kw", "getTopListDetail", [{ id: "16" }, 1]))).toMatchObject({
      ok: false,
      failure: { code: "invalid-response" },
    });
    if (!body.startsWith("ENCRYPT:"))
      expect(() => decryptChartAnswer(TEST_HELPER_CONFIG.kw.key, text)).toThrow(message);
  });

  it("answers the fixed chart table when the list fails, and asks nothing for a tag of another digest", async () => {
    route(ORIGINS.kw.data, { "/q.k": () => ({ status: 503 }) });
    const lists = (await call("kw", "getTopLists", [])) as {
      title: string;
      data: { id: string; title: string; artwork?: string }[];
    }[];
    expect(lists).toHaveLength(1);
    expect(lists[0].data).toHaveLength(31);
    expect(lists[0].data[0]).toMatchObject({ id: "340", title: "青少年专属飙升榜" });
    expect(lists[0].data[0].artwork).toBeUndefined();
    const before = log.length;
    expect(await call("kw", "getRecommendSheetsByTag", [{ id: "5-43", title: "x" }, 1])).toEqual({
      isEnd: true,
      data: [],
    });
    expect(log.length).toBe(before);
  });

  it("imports in pages of 500 after reading the total", async () => {
    const pages: string[] = [];
    route(ORIGINS.kw.playlist, {
      "/pl.svc": (req) => {
        pages.push(req.query.get("pn") + "/" + req.query.get("rn"));
        const rn = Number(req.query.get("rn"));
        const pn = Number(req.query.get("pn"));
        const count = rn === 1 ? 1 : Math.max(0, Math.min(rn, 1200 - pn * rn));
        return {
          result: "ok",
          total: 1200,
          musiclist: Array.from({ length: count }, (_, i) => ({ id: String(pn * rn + i), name: "n" })),
        };
      },
    });
    const songs = (await call("kw", "importMusicSheet", ["https://www.kuwo.cn/playlist_detail/3344556"])) as unknown[];
    expect(songs).toHaveLength(1200);
    expect(pages).toEqual(["0/1", "0/500", "1/500", "2/500"]);
  });
});

describe("NetEase Cloud Music", () => {
  it("completes searched songs with their details and maps the other types", async () => {
    route(ORIGINS.wy.web, {
      "/api/search/get/web": (req) => {
        const type = String(req.form?.type);
        if (type === "1")
          return {
            result: {
              songCount: 1,
              songs: [
                {
                  id: 11,
                  name: "搜",
                  artists: [{ name: "甲" }],
                  album: { name: "搜专辑", picUrl: "https://p.example.org/a.jpg" },
                  duration: 1000,
                },
              ],
            },
          };
        if (type === "10")
          return {
            result: {
              albumCount: 1,
              albums: [{ id: 5, name: "专", artist: { name: "乙" }, publishTime: Date.UTC(2003, 6, 1), size: "10" }],
            },
          };
        if (type === "100")
          return {
            result: {
              artistCount: 1,
              artists: [{ id: 6, name: "人", picUrl: "https://p.example.org/p.jpg", fansSize: "9" }],
            },
          };
        return {
          result: {
            playlistCount: 1,
            playlists: [{ id: 7, name: "单", creator: { nickname: "丙" }, trackCount: 0, playCount: 5 }],
          },
        };
      },
      "/api/song/detail/": (req) => {
        expect(req.query.get("ids")).toBe("[11]");
        return { songs: [{ id: 11, name: "详", ar: [{ name: "丁" }], al: { name: "详专辑" }, dt: 240000 }] };
      },
    });
    const music = (await call("wy", "search", ["q", 0, "music"])) as { data: Record<string, unknown>[] };
    expect(music.data[0]).toMatchObject({
      id: "11",
      title: "详",
      artist: "丁",
      album: "详专辑",
      artwork: "https://p.example.org/a.jpg",
      duration: 240,
    });
    const searchReq = requestsTo(ORIGINS.wy.web).find((r) => r.path === "/api/search/get/web")!;
    expect(searchReq).toMatchObject({ method: "POST", form: { s: "q", type: "1", offset: 0, limit: 30 } });
    expect(((await call("wy", "search", ["q", 1, "album"])) as { data: unknown[] }).data[0]).toMatchObject({
      id: "5",
      title: "专",
      artist: "乙",
      date: "2003",
      worksNum: 10,
    });
    expect(((await call("wy", "search", ["q", 1, "artist"])) as { data: unknown[] }).data[0]).toMatchObject({
      id: "6",
      name: "人",
      avatar: "https://p.example.org/p.jpg",
      fans: 9,
    });
    const sheet = ((await call("wy", "search", ["q", 1, "sheet"])) as { data: Record<string, unknown>[] }).data[0];
    expect(sheet).toMatchObject({ id: "7", title: "单", artist: "丙", playCount: 5 });
    expect(sheet.worksNum).toBeUndefined();
  });

  it("pages a sheet without track ids from its tracks; album page 2 and a bad id ask nothing", async () => {
    route(ORIGINS.wy.web, {
      "/api/v6/playlist/detail": () => ({
        playlist: {
          id: 9,
          name: "单",
          trackCount: 35,
          tracks: Array.from({ length: 35 }, (_, i) => ({ id: i + 1, name: "t" + i })),
        },
      }),
    });
    const page2 = (await call("wy", "getMusicSheetInfo", [{ id: "9" }, 2])) as {
      musicList: { id: string }[];
      isEnd: boolean;
      sheetItem: Record<string, unknown>;
    };
    expect(page2.musicList.map((s) => s.id)).toEqual(["31", "32", "33", "34", "35"]);
    expect(page2.isEnd).toBe(true);
    const before = log.length;
    expect(await call("wy", "getAlbumInfo", [{ id: "1", title: "a" }, 2])).toMatchObject({
      musicList: [],
      isEnd: true,
    });
    expect(await call("wy", "getArtistWorks", [{ id: "1/../../x" }, 1, "music"])).toEqual({ isEnd: true, data: [] });
    expect(await call("wy", "getAlbumInfo", [{ id: "1?x=/y" }, 1])).toBeNull();
    expect(log.length).toBe(before);
  });
});

describe("Migu", () => {
  it("resolves from the answer's location without following it, else the script answers", async () => {
    let resolver: FixtureHandler = () => ({
      status: 302,
      headers: { location: "https://stream.example.org/a.flac" },
      body: "",
    });
    routes[hostOf(ORIGINS.mg.stream)] = (req) => resolver(req);
    const song = { id: "600000000000000001", title: "t", artist: "a" };
    const got = await call("mg", "getMediaSource", [song, "high"]);
    expect(got).toMatchObject({
      url: "https://stream.example.org/a.flac",
      quality: "high",
      headers: { Referer: ORIGINS.mg.web + "/" },
    });
    const sent = requestsTo(ORIGINS.mg.stream).at(-1)!;
    expect(sent.redirect).toBe("manual");
    expect(Object.fromEntries(sent.query)).toMatchObject({
      contentId: "600000000000000001",
      toneFlag: "HQ",
      userId: TEST_HELPER_CONFIG.mg.userId,
    });
    resolver = () => {
      throw "network";
    };
    expect(await call("mg", "getMediaSource", [song, "standard"])).toMatchObject({
      url: "https://audio.example.org/mg/600000000000000001.mp3",
    });
  });
});

describe("Qishui", () => {
  const track = (id: string) => ({
    entity: {
      track: {
        base_info: { id, name: "歌" + id, duration_ms: 1500 },
        related_info: { artist_links: [{ name: "甲" }, { id: 1 }], album_link: { name: "专" } },
        display_info: { cover_url: { uri: "u/1", template_prefix: "tpl" } },
      },
    },
  });

  it("shares one token, pages by cursor and renews a token the service refuses", async () => {
    let tokens = 0;
    let refuseOnce = false;
    route(ORIGINS.qs.open, {
      "/api/luna/v1/platform/client/token/get/": () => ({
        client_token: "tok" + ++tokens,
        expires_time: Math.floor(Date.now() / 1000) + 3600,
      }),
    });
    route(ORIGINS.qs.search, {
      "/api/luna/v1/platform/search/": (req) => {
        const body = req.body as { cursor: string; search_id: string; q: string };
        if (refuseOnce) {
          refuseOnce = false;
          return { err_no: 28001008 };
        }
        const next = body.cursor === "0" ? "c2" : undefined;
        return {
          err_no: 0,
          data: {
            result_groups: [
              { id: "tracks", has_more: Boolean(next), next_cursor: next, data: [track(body.q + body.cursor)] },
            ],
          },
        };
      },
    });
    const [a, b] = (await Promise.all([
      call("qs", "search", ["甲", 1, "music"]),
      call("qs", "search", ["乙", 1, "music"]),
    ])) as { isEnd: boolean; data: Record<string, unknown>[] }[];
    expect(tokens).toBe(1);
    expect(a.isEnd).toBe(false);
    expect(a.data[0]).toMatchObject({
      id: "甲0",
      artist: "甲",
      album: "专",
      duration: 1.5,
      artwork: ORIGINS.qs.image + "/img/u/1~tpl-resize:960:960.png",
    });
    expect(b.data[0].id).toBe("乙0");
    const sent = requestsTo(ORIGINS.qs.search).at(-1)!;
    expect(sent.headers["access-token"]).toBe("tok1");
    expect(sent.query.get("device_id")).toMatch(/^[1-9]\d{18}$/);
    expect(sent.query.get("vehicle_id")).toBe("qishui-" + sent.query.get("device_id"));
    expect(sent.query.get("app_name")).toBe("test-app-name");
    refuseOnce = true;
    const page2 = (await call("qs", "search", ["甲", 2, "music"])) as { isEnd: boolean; data: { id: string }[] };
    expect(page2).toMatchObject({ isEnd: true, data: [{ id: "甲c2" }] });
    expect(tokens).toBe(2);
  });

  it.each([
    ["a page that is not a whole number", ["x", 1.5, "music"], "汽水搜索页码无效"],
    ["a page without its context", ["从未搜过", 2, "music"], "汽水搜索分页已失效，请重新搜索"],
  ])("refuses %s", async (_name, args, message) => {
    expect(await failureOf(call("qs", "search", args))).toMatchObject({ ok: false, message });
  });

  it("keeps a token whose expiry has passed for five minutes, then asks again", async () => {
    let clock = 1_000_000_000_000;
    let asked = 0;
    const helpers = makeQsHelpers(() => clock);
    const fake: HelperCall = {
      platform: "qs",
      config: { qs: TEST_HELPER_CONFIG.qs as never },
      async send(request) {
        if (request.url.includes("/client/token/get/"))
          return { status: 200, headers: {}, data: { client_token: "t" + ++asked, expires_time: 1 } };
        return { status: 200, headers: {}, data: { data: { result_groups: [] } } };
      },
    };
    const search = helpers.methods.search!;
    await search(fake, "a", 1, "music");
    clock += 299_000;
    await search(fake, "b", 1, "music");
    expect(asked).toBe(1);
    clock += 2_000;
    await search(fake, "c", 1, "music");
    expect(asked).toBe(2);
  });
});

// Every helper against answers a hostile or broken service could give: a
// clear failure or an empty result, never a crash, pages held to their size,
// and the worker answers the next call.
describe("hostile answers", () => {
  const big = Array.from({ length: 100_000 }, (_, i) => ({ id: String(i + 1) }));
  const bigBodies: Record<string, unknown> = {
    tx: {
      code: 0,
      data: { song: { list: big, totalnum: 1e9 }, topList: big, categories: [{ items: big }], list: big },
      songlist: big,
    },
    kg: { data: { info: big, total: 1e9 } },
    kw: { abslist: big, TOTAL: 1e9, child: big, result: "ok", musiclist: big, total: 1e9 },
    wy: {
      result: { songs: big, songCount: 1e9, albums: big, artists: big, playlists: big },
      list: big,
      tags: big,
      playlists: big,
      hotAlbums: big,
      songs: big,
      playlist: { id: 1, trackIds: big, tracks: big },
    },
    mg: { songResultData: { result: big, totalCount: 1e9 } },
  };
  const calls: Array<[string, string, unknown[]]> = [
    ["tx", "search", ["q", 1, "music"]],
    ["tx", "getTopLists", []],
    ["tx", "getTopListDetail", [{ id: "4" }, 1]],
    ["tx", "getRecommendSheetTags", []],
    ["tx", "getRecommendSheetsByTag", [{ id: "" }, 1]],
    ["tx", "getMusicSheetInfo", [{ id: "1" }, 1]],
    ["tx", "getLyric", [{ songmid: "m" }]],
    ["kg", "search", ["q", 1, "music"]],
    ["kg", "getTopListDetail", [{ id: "8888" }, 1]],
    ["kg", "getRecommendSheetTags", []],
    ["kg", "getMusicSheetInfo", [{ id: "1" }, 1]],
    ["kw", "search", ["q", 1, "music"]],
    ["kw", "getLyric", [{ id: "MUSIC_1" }]],
    ["kw", "getMusicSheetInfo", [{ id: "1" }, 1]],
    ["kw", "getRecommendSheetsByTag", [{ id: "" }, 1]],
    ["wy", "search", ["q", 1, "music"]],
    ["wy", "search", ["q", 1, "sheet"]],
    ["wy", "getMusicSheetInfo", [{ id: "1" }, 1]],
    ["wy", "getAlbumInfo", [{ id: "1" }, 1]],
    ["wy", "getArtistWorks", [{ id: "1" }, 1, "album"]],
    ["wy", "getRecommendSheetTags", []],
    ["wy", "importMusicSheet", ["1234"]],
    ["mg", "search", ["q", 1, "music"]],
  ];
  const answers: Array<
    [string, (key: string) => { status?: number; headers?: Record<string, string>; body?: unknown }]
  > = [
    [
      "wrong types",
      () => ({
        body: {
          code: "x",
          data: "x",
          result: 1,
          list: {},
          songlist: "a",
          abslist: 5,
          playlist: [],
          cdlist: {},
          tags: 3,
          child: "c",
          songs: {},
          lrc: 1,
          lyric: {},
          songResultData: [],
        },
      }),
    ],
    ["missing fields", () => ({ body: {} })],
    ["100,000-entry arrays", (key) => ({ body: bigBodies[key] })],
    [
      "HTML with 200",
      () => ({ headers: { "content-type": "text/html" }, body: "<!doctype html><html><body>busy</body></html>" }),
    ],
    ["a truncated body", () => ({ body: '{"code":0,"data":{"song":{"list":[{"songmid":' })],
    ["an empty body", () => ({ body: "" })],
    ["4 MiB + 1", () => ({ body: "x".repeat(4 * 1024 * 1024 + 1) })],
    ["a 503", () => ({ status: 503, body: { code: 0 } })],
  ];
  const KEY_HOSTS: Record<string, readonly string[]> = {
    tx: Object.values(ORIGINS.tx),
    kg: Object.values(ORIGINS.kg),
    kw: Object.values(ORIGINS.kw),
    wy: Object.values(ORIGINS.wy),
    mg: Object.values(ORIGINS.mg),
  };
  const settle = (value: unknown): number => {
    const v = value as Record<string, unknown> | unknown[] | null;
    if (v === null) return 0;
    if (Array.isArray(v))
      return v.reduce((n: number, g) => Math.max(n, settle((g as { data?: unknown }).data ?? [])), 0) || v.length;
    const list = (v.data ?? v.musicList) as unknown[] | undefined;
    return Array.isArray(list) ? list.length : 0;
  };

  it.each(answers)(
    "%s: every helper fails clearly or answers a bounded result",
    async (_name, answer) => {
      for (const [key, method, args] of calls) {
        for (const origin of KEY_HOSTS[key]) routes[hostOf(origin)] = () => answer(key);
        const got = await failureOf(call(key, method, args));
        if (got.ok) {
          const size = settle(got.value);
          expect(size, key + "." + method).toBeLessThanOrEqual(
            method === "importMusicSheet" ? 100_000 : method.endsWith("Tags") ? 100_000 : 30,
          );
        } else {
          expect((got.failure as { code?: string })?.code, key + "." + method + ": " + got.message).toMatch(
            /^(http-status|invalid-response|response-too-large)$/,
          );
        }
      }
      routes[hostOf(ORIGINS.tx.api)] = () => ({
        body: { code: 0, data: { song: { list: [{ songmid: "ok" }], totalnum: 1 } } },
      });
      expect(await call("tx", "search", ["q", 1, "music"])).toMatchObject({ data: [{ id: "ok" }] });
    },
    60_000,
  );

  it("ids of the wrong type make no card: only cards that can open, each with its own key", async () => {
    // Each entry list: ids as an object, a list, a flag, null and missing, then one good entry.
    const entries = (field: string, name: string) => [
      ...[{}, [1], true, null, undefined].map((id) => ({ [field]: id, [name]: "坏的" })),
      { [field]: 7, [name]: "好的" },
    ];
    const cases: Array<[string, string, unknown[], unknown]> = [
      ["tx", "getRecommendSheetsByTag", [{ id: "" }, 1], { code: 0, data: { list: entries("dissid", "dissname") } }],
      ["kg", "getRecommendSheetsByTag", [{ title: "" }, 1], { data: { info: entries("specialid", "specialname") } }],
      ["wy", "getRecommendSheetsByTag", [{ title: "" }, 1], { playlists: entries("id", "name") }],
      ["wy", "search", ["q", 1, "sheet"], { result: { playlists: entries("id", "name") } }],
      ["wy", "search", ["q", 1, "album"], { result: { albums: entries("id", "name") } }],
      ["wy", "search", ["q", 1, "artist"], { result: { artists: entries("id", "name") } }],
      ["wy", "getArtistWorks", [{ id: "1" }, 1, "album"], { hotAlbums: entries("id", "name") }],
    ];
    for (const [key, method, args, body] of cases) {
      for (const origin of KEY_HOSTS[key]) routes[hostOf(origin)] = () => ({ body });
      const answer = (await call(key, method, args)) as { data: Array<{ id: string }> };
      expect([key, method, JSON.stringify(args), answer.data.map((card) => card.id)]).toEqual([
        key,
        method,
        JSON.stringify(args),
        ["7"],
      ]);
    }
  });

  it("share links: a redirect loop or a hop to loopback leaves the address as found", async () => {
    routes["url.example.org"] = (req) => ({
      status: 302,
      headers: { location: req.path === "/loop" ? "/loop" : "http://127.0.0.1:9/x?id=777777" },
      body: "",
    });
    route(ORIGINS.wy.web, {
      "/api/v6/playlist/detail": (req) => ({
        playlist: { id: Number(req.query.get("id")), tracks: [{ id: 1, name: "n" }] },
      }),
    });
    await call("wy", "importMusicSheet", ["https://url.example.org/loop?id=4444"]);
    expect(requestsTo(ORIGINS.wy.web).at(-1)!.query.get("id")).toBe("4444");
    expect(log.filter((r) => r.path === "/loop")).toHaveLength(11);
    await call("wy", "importMusicSheet", ["https://url.example.org/away?id=5555"]);
    expect(requestsTo(ORIGINS.wy.web).at(-1)!.query.get("id")).toBe("5555");
  });

  /** A route that never answers, and a promise of its first request reaching the relay. */
  function held(origin: string) {
    let reached!: () => void;
    const arrived = new Promise<void>((resolve) => (reached = resolve));
    routes[hostOf(origin)] = () => {
      reached();
      return new Promise(() => {});
    };
    return arrived;
  }

  it("a late answer times the call out, its request is cancelled, and the next call is answered", async () => {
    // The host's call timer runs on a fake clock, moved on once the request is at the relay.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const arrived = held(ORIGINS.kg.search);
      const before = cancelled.length;
      const pending = failureOf(call("kg", "search", ["q", 1, "music"], 300));
      await arrived;
      vi.advanceTimersByTime(300);
      expect(await pending).toMatchObject({ ok: false, failure: { code: "timeout" } });
      expect(cancelled.length).toBe(before + 1);
    } finally {
      vi.useRealTimers();
    }
    route(ORIGINS.kg.search, { "/api/v3/search/song": () => ({ data: { info: [{ hash: "OK" }], total: 1 } }) });
    expect(await call("kg", "search", ["q", 1, "music"])).toMatchObject({ data: [{ id: "OK" }] });
  });

  it("an aborted call cancels its request at the relay", async () => {
    const arrived = held(ORIGINS.wy.web);
    const controller = new AbortController();
    const before = cancelled.length;
    const pending = failureOf(call("wy", "getLyric", [{ id: "1" }], undefined, controller.signal));
    await arrived;
    controller.abort();
    expect(await pending).toMatchObject({ ok: false, failure: { code: "cancelled" } });
    expect(cancelled.length).toBe(before + 1);
  });
});

describe("without configured values", () => {
  it("Kuwo's charts and tags, Migu's resolver and Qishui's search are not offered", async () => {
    helperConfig = { kw: { key: "short", appId: "testappidabc" }, mg: { userId: "1" }, qs: { aid: "1" } };
    await host.initialize(ALL_KEYS_SCRIPT);
    const byKey = Object.fromEntries(host.getDelegates().map((d) => [d.lxSourceKey, d]));
    expect(byKey.kw.supportedMethod).toEqual([
      "getMediaSource",
      "search",
      "getLyric",
      "importMusicSheet",
      "getMusicSheetInfo",
    ]);
    expect(byKey.qs.supportedMethod).toEqual(["getMediaSource"]);
    expect(byKey.qs.supportedSearchType).toEqual([]);
    const before = requestsTo(ORIGINS.mg.stream).length;
    expect(await call("mg", "getMediaSource", [{ id: "600000000000000001" }, "standard"])).toMatchObject({
      url: "https://audio.example.org/mg/600000000000000001.mp3",
    });
    expect(requestsTo(ORIGINS.mg.stream).length).toBe(before);
  });
});
