// The account service over a fake host that decrypts each body with the test
// RSA key and answers from a described account: song batches, the radar and
// its fallback, play addresses, lyrics, the request guard on a fake clock,
// the login flow and the switched-off build.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  accountAnswer,
  decryptWeapiBody,
  defaultAccount,
  makeTestWeapiKeys,
  songRecord,
  type TestAccount,
} from "../testing/account-fixture.mjs";
import { toAccountMusicItem } from "./account-songs";
import {
  BROWSER_USER_AGENT,
  NOT_CONFIGURED,
  NeteaseAccountService,
  REQUEST_GUARD_MS,
  type NeteaseHost,
} from "./account-service";

const keys = makeTestWeapiKeys();
const ORIGIN = "https://music.test";

interface Sent {
  method: string;
  path: string;
  data?: Record<string, unknown>;
}

function setup(account: TestAccount = defaultAccount(), patch: Partial<NeteaseHost> = {}) {
  const sent: Sent[] = [];
  const state = { loggedIn: true, waits: [] as boolean[] };
  const host: NeteaseHost = {
    config: async () => ({ origin: ORIGIN, presetKey: keys.presetKey, iv: keys.iv, modulus: keys.modulus }),
    session: vi.fn(async () => ({ loggedIn: state.loggedIn, csrf: "c5" })),
    request: async (method, path, body) => {
      const data = method === "POST" ? decryptWeapiBody(body ?? "", keys).data : undefined;
      sent.push({ method, path, data });
      const answer = await accountAnswer(account, { method, path, data });
      return { statusCode: answer.status, body: JSON.stringify(answer.body) };
    },
    loginOpen: vi.fn(async () => null),
    loginWait: vi.fn(async () => state.waits.shift() ?? false),
    loginClose: vi.fn(async () => null),
    logout: vi.fn(async () => null),
    ...patch,
  };
  const service = new NeteaseAccountService({
    host,
    clock: {
      now: Date.now,
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    },
  });
  const paths = () => sent.map((s) => s.path);
  return { service, host, sent, paths, state };
}

afterEach(() => vi.useRealTimers());

describe("songs of the account", () => {
  it.each([
    [
      "ar list, album picture with //",
      {
        id: 5,
        name: "A",
        ar: [{ name: "x" }, { name: "" }, { name: "y" }],
        al: { name: "L", picUrl: "//p/1.jpg" },
        dt: 1499,
      },
      { id: "5", title: "A", artist: "x / y", album: "L", artwork: "https://p/1.jpg", duration: 1 },
    ],
    [
      "older fields",
      {
        id: 6,
        name: "",
        artists: [{ name: "z" }],
        album: { name: "M", picUrl: "http://p/2" },
        duration: 61_600,
        reason: "因为你喜欢",
      },
      {
        id: "6",
        title: "未知歌曲",
        artist: "z",
        album: "M",
        artwork: "http://p/2",
        duration: 62,
        reason: "因为你喜欢",
      },
    ],
    ["nothing", {}, { id: "", title: "未知歌曲", artist: "未知歌手", album: "", artwork: "", duration: 0 }],
  ])("maps %s", (_name, record, expected) => {
    expect(toAccountMusicItem(record)).toEqual({ platform: "wy", ...expected });
  });
});

describe("recommendation lists", () => {
  it("fills a radar of 800 tracks and 1500 ids to 1000 songs with one detail batch", async () => {
    const { service, sent } = setup(
      defaultAccount({ radar: { id: 9, name: "私人雷达", description: "d", tracks: 800, trackIds: 1500 } }),
    );
    const radar = await service.getPrivateRadarSongs();
    expect(radar.isFallback).toBeFalsy();
    expect(radar.songs).toHaveLength(1000);
    expect(new Set(radar.songs.map((s) => s.id)).size).toBe(1000);
    const details = sent.filter((s) => s.path === "/weapi/v3/song/detail");
    expect(details).toHaveLength(1);
    expect(JSON.parse(String(details[0].data?.ids))).toEqual(Array.from({ length: 200 }, (_, i) => 10_800 + i));
    expect(sent.find((s) => s.path === "/weapi/v6/playlist/detail")?.data).toMatchObject({ id: "9", n: 1000, s: 8 });
  });

  it("asks for details 500 ids at a time and leaves a failed batch out", async () => {
    let call = 0;
    const { service, host } = setup();
    const request = host.request;
    host.request = async (method, path, body) => {
      if (path === "/weapi/v3/song/detail" && ++call === 2) return { statusCode: 502, body: "" };
      return request(method, path, body);
    };
    const ids = Array.from({ length: 1200 }, (_, i) => String(i + 1));
    const songs = await service.getSongDetails(ids);
    expect(call).toBe(3);
    expect(songs.map((s) => s.id)).toEqual([...ids.slice(0, 500), ...ids.slice(1000)]);
  });

  it("looks in the user's playlists when the recommendations fail, and falls back to the daily songs", async () => {
    const account = defaultAccount({ radar: null });
    const { service, paths, host } = setup(account);
    const request = host.request;
    host.request = async (method, path, body) =>
      path === "/weapi/v1/discovery/recommend/resource" ? { statusCode: 500, body: "" } : request(method, path, body);
    const radar = await service.getPrivateRadarSongs();
    expect(radar).toEqual({ isFallback: true, songs: account.daily.map(toAccountMusicItem) });
    expect(paths()).toContain("/weapi/user/playlist");
  });

  it("reads personal FM items in their three shapes", async () => {
    const fm = [{ songInfo: songRecord(1) }, { song: songRecord(2) }, songRecord(3)];
    const { service } = setup(defaultAccount({ fm }));
    expect((await service.getPrivateFmSongs()).map((s) => s.id)).toEqual(["1", "2", "3"]);
  });
});

describe("play addresses and lyrics", () => {
  it.each([
    [
      "a full song at 'higher'",
      { url: "https://cdn/1.mp3", level: "higher" },
      { url: "https://cdn/1.mp3", quality: "low" },
    ],
    [
      "a lossless song",
      { url: "https://cdn/2.flac", level: "lossless" },
      { url: "https://cdn/2.flac", quality: "high" },
    ],
    ["an unknown level", { url: "https://cdn/3.mp3", level: "sky" }, { url: "https://cdn/3.mp3", quality: "super" }],
    ["a trial clip", { url: "https://cdn/4.mp3", level: "exhigh", freeTrialInfo: { start: 0, end: 30 } }, null],
    ["no address", { url: null }, null],
  ])("answers %s", async (_name, element, expected) => {
    const { service, sent } = setup(defaultAccount({ urls: { "123": element } }));
    const source = await service.getMusicUrl("123", "super");
    expect(source).toEqual(
      expected && { ...expected, headers: { Referer: `${ORIGIN}/`, "User-Agent": BROWSER_USER_AGENT } },
    );
    expect(sent[0].data).toMatchObject({ ids: "[123]", level: "hires", encodeType: "flac", csrf_token: "c5" });
  });

  it("asks nothing for an id that is not digits, or while logged out", async () => {
    const { service, sent, state } = setup();
    expect(await service.getMusicUrl("12a", "standard")).toBeNull();
    state.loggedIn = false;
    expect(await service.getMusicUrl("12", "standard")).toBeNull();
    expect(sent).toEqual([]);
  });

  it("reads the lyric with a plain GET and turns failures into null", async () => {
    const { service, sent, host } = setup(
      defaultAccount({ lyrics: { "77": { lrc: "[00:01.00]词", tlyric: "[00:01.00]译" } } }),
    );
    expect(await service.getLyric("77")).toEqual({ rawLrc: "[00:01.00]词", translation: "[00:01.00]译" });
    expect(sent[0]).toEqual({ method: "GET", path: "/api/song/lyric?id=77&lv=1&kv=1&tv=-1", data: undefined });
    host.request = async () => ({ statusCode: 200, body: "<html>" });
    expect(await service.getLyric("77")).toBeNull();
    expect(await service.getLyric("7/../x")).toBeNull();
  });
});

describe("requests", () => {
  it("fails a silent host after the guard time, and a non-2xx answer with its status", async () => {
    vi.useFakeTimers();
    const { service, host } = setup();
    host.request = () => new Promise(() => {});
    const pending = service.request("GET", "/api/x", null);
    const failed = expect(pending).rejects.toThrow("NetEase /api/x timeout");
    await vi.advanceTimersByTimeAsync(REQUEST_GUARD_MS - 1);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    host.request = async () => ({ statusCode: 404, body: "{}" });
    await expect(service.request("GET", "/api/y", null)).rejects.toThrow("NetEase request failed (/api/y): 404");
    await expect(service.getDailyRecommendSongs()).rejects.toThrow(/404/);
  });

  it("keeps the cached profile when the account call fails, and forgets it when logged out", async () => {
    const { service, host, state } = setup();
    expect((await service.getStatus()).profile).toMatchObject({
      userId: "7001",
      nickname: "测试用户",
      vipType: 11,
      accountHint: "UID: 7001",
    });
    host.request = async () => ({ statusCode: 503, body: "" });
    expect(await service.getStatus(true)).toMatchObject({ connected: true, profile: { userId: "7001" } });
    state.loggedIn = false;
    expect(await service.getStatus(true)).toEqual({ connected: false, profile: null });
    host.session = async () => {
      throw new Error("main window not found");
    };
    expect(await service.getStatus(true)).toEqual({ connected: false, profile: null });
  });
});

describe("login flow", () => {
  it("runs one flow for two quick clicks and ends cancelled when the window closes", async () => {
    const { service, host } = setup();
    const [a, b] = [service.openLogin(), service.openLogin()];
    expect(await a).toBe("cancelled");
    expect(await b).toBe("cancelled");
    expect(host.loginOpen).toHaveBeenCalledTimes(2);
    expect(host.loginWait).toHaveBeenCalledTimes(1);
    expect(host.loginClose).toHaveBeenCalledTimes(1);
  });

  it("waits for a profile, then announces the connection", async () => {
    vi.useFakeTimers();
    const { service, host, state } = setup();
    state.loggedIn = false;
    state.waits = [true, true];
    const heard = vi.fn();
    service.onStatusChanged(heard);
    const flow = service.openLogin();
    await vi.advanceTimersByTimeAsync(0);
    expect(heard).not.toHaveBeenCalled();
    state.loggedIn = true;
    await vi.advanceTimersByTimeAsync(1500);
    expect(await flow).toBe("connected");
    expect(heard).toHaveBeenCalledWith({ connected: true, profile: expect.objectContaining({ userId: "7001" }) });
    expect(host.loginClose).toHaveBeenCalledTimes(1);
  });

  it("rejects when the window cannot open and still closes", async () => {
    const { service, host } = setup(undefined, {
      loginOpen: vi.fn(async () => Promise.reject(new Error(NOT_CONFIGURED))),
    });
    await expect(service.openLogin()).rejects.toThrow(NOT_CONFIGURED);
    expect(host.loginClose).toHaveBeenCalledTimes(1);
  });

  it("logs out, forgets the profile and tells the listeners", async () => {
    const { service, host } = setup();
    await service.getStatus();
    const heard = vi.fn();
    service.onStatusChanged(heard);
    expect(await service.logout()).toBe(true);
    expect(heard).toHaveBeenCalledWith({ connected: false, profile: null });
    host.logout = async () => Promise.reject(new Error("cookie store"));
    await expect(service.logout()).rejects.toThrow("cookie store");
  });
});

describe("a build without the account's configuration", () => {
  it.each([
    ["no configuration", null],
    ["an http origin", { origin: "http://music.test", presetKey: keys.presetKey, iv: keys.iv, modulus: keys.modulus }],
    ["a short modulus", { origin: ORIGIN, presetKey: keys.presetKey, iv: keys.iv, modulus: "ab" }],
  ])("with %s is logged out and sends nothing", async (_name, config) => {
    const { service, host, sent } = setup(undefined, { config: async () => config });
    expect(await service.isConfigured()).toBe(false);
    expect(await service.getStatus(true)).toEqual({ connected: false, profile: null });
    expect(await service.getMusicUrl("1", "standard")).toBeNull();
    expect(await service.getLyric("1")).toBeNull();
    await expect(service.getDailyRecommendSongs()).rejects.toThrow(NOT_CONFIGURED);
    expect(host.session).not.toHaveBeenCalled();
    expect(sent).toEqual([]);
  });
});
