import { describe, expect, it, vi } from "vitest";
import { isRadioStation } from "../model/station";
import {
  CURATED_DOMESTIC_STATIONS,
  curatedDomesticStations,
  curatedDomesticStreams,
  filterDomesticStations,
  makeDomesticStation,
  mergeDomesticStations,
  parseChannelList,
  parseCurrentInfo,
  remoteCategoryId,
  shouldLoadDomesticRemote,
} from "./catalogue";
import { createDomesticDirectory } from "./remote";

const ORIGIN = "https://music.example.com";

const entry = (id: unknown, name: string, patch: Record<string, unknown> = {}) => ({
  id,
  name,
  regionName: "广东",
  source: "QT",
  score: 10,
  ...patch,
});
const listAnswer = (list: unknown[], hasMore = false) => ({ code: 200, data: { list, hasMore } });

describe("the curated table", () => {
  it("holds only valid stations with distinct ids", () => {
    const ids = CURATED_DOMESTIC_STATIONS.map((e) => e.station.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(CURATED_DOMESTIC_STATIONS.every((e) => isRadioStation(e.station))).toBe(true);
  });

  it.each([
    ["all", 27],
    ["network", 20],
    ["economy", 3],
    ["dialect", 1],
    ["bilingual", 0],
  ])("category %s lists %i stations", (category, count) => {
    expect(curatedDomesticStations(category as never)).toHaveLength(count);
  });

  it.each<[string, string[]]>([
    [
      "cn:gd-pearl",
      [
        "https://ls.qingting.fm/live/1259/64k.m3u8",
        "https://lhttp.qingting.fm/live/1259/64k.mp3",
        "https://lhttp.qtfm.cn/live/1259/64k.mp3",
      ],
    ],
    [
      "qtfm:123",
      [
        "https://ls.qingting.fm/live/123/64k.m3u8",
        "https://lhttp.qingting.fm/live/123/64k.mp3",
        "https://lhttp.qtfm.cn/live/123/64k.mp3",
      ],
    ],
    ["qtfm:0123", []],
    ["wyfm:7", []],
  ])("lines of %s", (id, urls) => {
    expect(curatedDomesticStreams(id).map((l) => l.url)).toEqual(urls);
  });

  it.each<[string, string, boolean]>([
    ["广东", "all", true],
    ["央广", "music", false],
    ["网络台", "music", false],
    ["", "bilingual", false],
    ["", "dialect", false],
    ["", "news", true],
  ])("remote loading for region %j, category %s: %s", (region, category, expected) => {
    expect(shouldLoadDomesticRemote(region, category)).toBe(expected);
  });

  it("maps categories to remote ids", () => {
    expect([
      remoteCategoryId("all"),
      remoteCategoryId("news"),
      remoteCategoryId("network"),
      remoteCategoryId("x"),
    ]).toEqual([0, 2, undefined, undefined]);
  });

  it("merges fetched stations after the curated ones, dropping one named like a curated station", () => {
    const fetched = [
      makeDomesticStation("wyfm:11", "广东 音乐之声", "广东", "pop"),
      makeDomesticStation("wyfm:12", "ＦＭ 广州", "广东", "mixed"),
    ];
    const merged = mergeDomesticStations(fetched, "music");
    expect(merged.map((s) => s.id)).not.toContain("wyfm:11");
    expect(merged.at(-1)?.id).toBe("wyfm:12");
    expect(filterDomesticStations(merged, "广东", " fm广州 ").map((s) => s.id)).toEqual(["wyfm:12"]);
    expect(filterDomesticStations(merged, "", "网络")).toHaveLength(16);
  });
});

describe("channel list answers", () => {
  it("keeps usable channels and refuses ids that pass as safe integers but name no channel", () => {
    const { stations, next } = parseChannelList(
      listAnswer([
        entry(101, " 广东新闻频道 "),
        entry("202", "动感音乐"),
        entry(0, "零号"),
        entry(-5, "负数"),
        entry(1.5, "小数"),
        entry("0123", "前导零"),
        entry(303, "外来", { source: "XM" }),
        entry(404, "网络", { regionName: "网络台" }),
        entry(505, "远方", { regionName: "火星" }),
        entry(619, "草原之声", { regionName: undefined }),
      ]),
    );
    expect(stations.map((s) => [s.id, s.title, s.artist, s.radioBrowser.tags[0]])).toEqual([
      ["wyfm:101", "广东新闻频道", "广东", "news"],
      ["wyfm:202", "动感音乐", "广东", "pop"],
      ["wyfm:619", "草原之声", "内蒙古", "mixed"],
    ]);
    expect(next).toBeUndefined();
  });

  it.each<[string, unknown, string]>([
    ["not code 200", { code: 301, data: {} }, "国内电台响应无效"],
    ["no data object", { code: 200, data: [] }, "国内电台响应无效"],
    ["a list over 1000", listAnswer(Array(1001).fill(entry(1, "a"))), "国内电台目录结构无效"],
    ["hasMore not a bool", { code: 200, data: { list: [], hasMore: 1 } }, "国内电台目录结构无效"],
    ["more without a score", listAnswer([entry(1, "a", { score: undefined })], true), "国内电台目录缺少游标"],
    ["more with an unsafe score", listAnswer([entry(1, "a", { score: 2 ** 60 })], true), "国内电台目录缺少游标"],
  ])("%s fails", (_name, answer, message) => {
    expect(() => parseChannelList(answer)).toThrow(message);
  });
});

describe("current play address", () => {
  const info = (playUrl: string, thirdChannelId: unknown = 1260) => ({
    code: 200,
    data: { id: 7, playUrl, thirdChannelId },
  });

  it.each<[string, unknown, string[]]>([
    [
      "an MP3 address on the first MP3 host",
      info(" https://lhttp.qingting.fm/live/1260/64k.mp3 "),
      [
        "https://ls.qingting.fm/live/1260/64k.m3u8",
        "https://lhttp.qingting.fm/live/1260/64k.mp3",
        "https://lhttp.qtfm.cn/live/1260/64k.mp3",
      ],
    ],
    [
      "an HLS address",
      info("https://ls.qingting.fm/live/1260/64k.m3u8"),
      [
        "https://ls.qingting.fm/live/1260/64k.m3u8",
        "https://lhttp.qingting.fm/live/1260/64k.mp3",
        "https://lhttp.qtfm.cn/live/1260/64k.mp3",
      ],
    ],
    [
      "an address of another channel",
      info("https://lhttp.qtfm.cn/live/99/64k.mp3"),
      ["https://lhttp.qtfm.cn/live/99/64k.mp3"],
    ],
    [
      "no third channel",
      info("https://lhttp.qtfm.cn/live/1260/64k.mp3", null),
      ["https://lhttp.qtfm.cn/live/1260/64k.mp3"],
    ],
  ])("%s", (_name, answer, urls) => {
    expect(parseCurrentInfo(answer, "7").map((l) => l.url)).toEqual(urls);
  });

  it.each<[string, unknown]>([
    ["another channel's answer", { code: 200, data: { id: 8, playUrl: "https://lhttp.qtfm.cn/x.mp3" } }],
    ["a host outside the stream domains", info("https://lhttp.qtfm.cn.evil.example/live/1/64k.mp3")],
    ["a look-alike domain", info("https://evilqtfm.cn/live/1/64k.mp3")],
    ["plain http", info("http://lhttp.qtfm.cn/live/1/64k.mp3")],
    ["a port", info("https://lhttp.qtfm.cn:8443/live/1/64k.mp3")],
    ["user information", info("https://a@lhttp.qtfm.cn/live/1/64k.mp3")],
    ["a fragment", info("https://lhttp.qtfm.cn/live/1/64k.mp3#")],
  ])("refuses %s", (_name, answer) => {
    expect(() => parseCurrentInfo(answer, "7")).toThrow("国内电台地址无效");
  });
});

describe("the remote directory", () => {
  function directory(pages: unknown[]) {
    const urls: URL[] = [];
    const request = vi.fn(async (text: string) => {
      urls.push(new URL(text));
      return { data: pages[Math.min(urls.length - 1, pages.length - 1)], canCache: true };
    });
    return { dir: createDomesticDirectory({ request, origin: ORIGIN }), urls, request };
  }

  it("follows the cursor across pages and merges with the curated stations", async () => {
    const { dir, urls } = directory([
      listAnswer([entry(101, "一台", { score: 50 })], true),
      listAnswer([entry(102, "二台")], false),
    ]);
    const stations = await dir.loadDomesticDirectory("economy");
    expect(
      urls.map((u) => [
        u.pathname,
        u.searchParams.get("categoryId"),
        u.searchParams.get("lastId"),
        u.searchParams.get("score"),
      ]),
    ).toEqual([
      ["/api/voice/broadcast/channel/list", "4", "0", "-1"],
      ["/api/voice/broadcast/channel/list", "4", "101", "50"],
    ]);
    expect(stations.slice(-2).map((s) => s.id)).toEqual(["wyfm:101", "wyfm:102"]);
    expect(stations[0].id).toBe("cn:cnr-economy");
  });

  it.each<[string, unknown[], string]>([
    ["a repeated cursor", [listAnswer([entry(101, "一台")], true)], "国内电台目录游标重复"],
    [
      "more than three pages",
      [1, 2, 3].map((n) => listAnswer([entry(100 + n, "台", { score: n })], true)),
      "国内电台目录超过分页上限",
    ],
  ])("%s fails", async (_name, pages, message) => {
    const { dir } = directory(pages);
    await expect(dir.loadDomesticDirectory("music")).rejects.toThrow(message);
  });

  it("serves only the table for categories without a remote id or without a configured origin", async () => {
    const { dir, request } = directory([]);
    expect(await dir.loadDomesticDirectory("bilingual")).toEqual([]);
    const bare = createDomesticDirectory({ request, origin: "" });
    expect(await bare.loadDomesticDirectory("music")).toEqual(curatedDomesticStations("music"));
    await expect(bare.resolveDomesticStreams("wyfm:7")).rejects.toThrow("未知国内电台");
    expect(request).not.toHaveBeenCalled();
  });

  it("resolves a channel's lines through the current-info call", async () => {
    const { dir, urls } = directory([
      { code: 200, data: { id: "7", playUrl: "https://lhttp.qtfm.cn/live/9/64k.mp3" } },
    ]);
    expect(await dir.resolveDomesticStreams("wyfm:7")).toEqual([
      { url: "https://lhttp.qtfm.cn/live/9/64k.mp3", isHls: false },
    ]);
    expect(urls[0].searchParams.get("channelId")).toBe("7");
    await expect(dir.resolveDomesticStreams("qtfm:0")).rejects.toThrow("未知国内电台");
  });
});
