// The domestic stations: the curated table built into the program, the
// categories and regions the page offers, the filters, and the parsers of the
// music service's broadcast-channel answers.
import { DOMESTIC_REGIONS } from "@/shared/config/radio-settings";
import { CNR_STREAM_HOST, CRI_STREAM_HOST, QINGTING_HLS_HOST, QINGTING_MP3_HOSTS, isQingtingUrl } from "../model/hosts";
import { RADIO_DOMESTIC_PLATFORM, isRadioStation, type RadioStation, type RadioStream } from "../model/station";

export { DOMESTIC_REGIONS };

/** The remote category ids, in the order the page offers the categories. */
export const DOMESTIC_CATEGORY_IDS = {
  music: 1,
  traffic: 3,
  economy: 4,
  arts: 5,
  city: 6,
  sports: 7,
  bilingual: 8,
  general: 9,
  life: 10,
  travel: 11,
  folk: 12,
  dialect: -1,
  news: 2,
} as const;

export type DomesticCategory = keyof typeof DOMESTIC_CATEGORY_IDS;
/** What the page offers: all, the thirteen categories, and the internet stations. */
export type DomesticCategoryKey = "all" | DomesticCategory | "network";
export const DOMESTIC_CATEGORY_KEYS: readonly DomesticCategoryKey[] = [
  "all",
  ...(Object.keys(DOMESTIC_CATEGORY_IDS) as DomesticCategory[]),
  "network",
];

const NETWORK_REGION = "网络台";
const NATIONAL_REGION = "央广";

export function normalizeDomesticRegion(value: unknown): string {
  return typeof value === "string" && (DOMESTIC_REGIONS as readonly string[]).includes(value) ? value : "";
}

export function makeDomesticStation(id: string, title: string, region: string, tag: string, codec = ""): RadioStation {
  return {
    platform: RADIO_DOMESTIC_PLATFORM,
    id,
    title,
    artist: region,
    album: codec ? `${codec} · 64 kbps` : "",
    radioBrowser: {
      country: region,
      countryCode: "CN",
      language: "",
      tags: [tag],
      codec,
      bitrate: codec ? 64 : 0,
      clickCount: 0,
      clickTrend: 0,
      votes: 0,
    },
  } as RadioStation;
}

function line(url: string): RadioStream {
  return { url, isHls: new URL(url).pathname.toLowerCase().endsWith(".m3u8") };
}

const qingtingHls = (channel: string) => line(`https://${QINGTING_HLS_HOST}/live/${channel}/64k.m3u8`);
const qingtingMp3 = (channel: string, host: string) => line(`https://${host}/live/${channel}/64k.mp3`);

/** The HLS line, then the MP3 line on each MP3 host. */
export function qingtingLines(channel: string): RadioStream[] {
  return [qingtingHls(channel), ...QINGTING_MP3_HOSTS.map((host) => qingtingMp3(channel, host))];
}

const cnrHls = (path: string) => line(`https://${CNR_STREAM_HOST}${path}`);

interface CuratedEntry {
  station: RadioStation;
  categories: readonly DomesticCategory[];
  lines: readonly RadioStream[];
}

function curated(
  id: string,
  title: string,
  region: string,
  tag: string,
  codec: string,
  categories: DomesticCategory[],
  lines: RadioStream[],
): CuratedEntry {
  return { station: makeDomesticStation(id, title, region, tag, codec), categories, lines };
}

const INTERNET_STATIONS: ReadonlyArray<readonly [string, string, DomesticCategory?]> = [
  ["20500149", "两广之声音乐台"],
  ["4804", "怀集音乐之声"],
  ["4915", "清晨音乐台"],
  ["15318569", "AsiaFM 亚洲粤语台"],
  ["20500172", "国际新闻", "general"],
  ["20500150", "顺德音乐之声"],
  ["5022107", "动听音乐台"],
  ["15318341", "AsiaFM HD音乐台"],
  ["20210755", "星河音乐"],
  ["5021912", "AsiaFM 亚洲经典台"],
  ["20071", "AsiaFM 亚洲天空台"],
  ["20500187", "云梦音乐台"],
  ["5022405", "AsiaFM 亚洲音乐台"],
  ["20500215", "891线上音乐台"],
  ["20500169", "新闻听天下", "general"],
  ["20500170", "海上财经", "economy"],
  ["20500208", "AsiaFM 亚洲热歌台"],
  ["5022379", "西江之声", "general"],
  ["20026", "郁南音乐台"],
  ["20500153", "CityFM城市音乐台"],
];

const INTERNET_TAGS: Partial<Record<DomesticCategory, string>> = { music: "pop", general: "mixed" };

export const CURATED_DOMESTIC_STATIONS: readonly CuratedEntry[] = [
  curated(
    "cn:cnr-news",
    "中国之声",
    NATIONAL_REGION,
    "news",
    "",
    ["news"],
    [cnrHls("/live/wxzgzs/playlist.m3u8"), qingtingHls("15318317"), qingtingMp3("15318317", QINGTING_MP3_HOSTS[1])],
  ),
  curated("cn:cnr-music", "音乐之声", NATIONAL_REGION, "pop", "", ["music"], [cnrHls("/live/wxyyzs/playlist.m3u8")]),
  curated(
    "cn:cnr-economy",
    "经济之声",
    NATIONAL_REGION,
    "news",
    "",
    ["economy"],
    [cnrHls("/live/wxjjzs/playlist.m3u8")],
  ),
  curated(
    "cn:cri-news",
    "环球资讯广播",
    NATIONAL_REGION,
    "news",
    "",
    ["news"],
    [line(`https://${CRI_STREAM_HOST}/905.m3u8`)],
  ),
  curated(
    "cn:gd-music",
    "广东音乐之声",
    "广东",
    "pop",
    "",
    ["music"],
    [cnrHls("/live/wxgdyyzs/playlist.m3u8"), ...qingtingLines("1260")],
  ),
  curated("cn:gd-pearl", "广东珠江经济台", "广东", "news", "MP3", ["economy", "dialect"], qingtingLines("1259")),
  ...INTERNET_STATIONS.map(([channel, title, category = "music"]) =>
    curated(
      `qtfm:${channel}`,
      title,
      NETWORK_REGION,
      INTERNET_TAGS[category] ?? "news",
      "MP3",
      [category],
      qingtingLines(channel),
    ),
  ),
  curated("wyfm:7", "上海动感101", "上海", "pop", "", ["music"], []),
];

export function curatedDomesticStations(category: DomesticCategoryKey): RadioStation[] {
  return CURATED_DOMESTIC_STATIONS.filter((entry) =>
    category === "all"
      ? true
      : category === "network"
        ? entry.station.artist === NETWORK_REGION
        : entry.categories.includes(category),
  ).map((entry) => entry.station);
}

const QTFM_ID = /^qtfm:([1-9][0-9]{0,17})$/;

/** The lines of a curated station; for any valid "qtfm:" id the Qingting lines of its number. */
export function curatedDomesticStreams(stationId: string): RadioStream[] {
  const entry = CURATED_DOMESTIC_STATIONS.find((candidate) => candidate.station.id === stationId);
  if (entry && entry.lines.length > 0) return [...entry.lines];
  const channel = QTFM_ID.exec(stationId)?.[1];
  return channel ? qingtingLines(channel) : [];
}

export function remoteCategoryId(category: string): number | undefined {
  if (category === "all") return 0;
  if (category === "bilingual" || category === "dialect" || category === "network") return undefined;
  return Object.hasOwn(DOMESTIC_CATEGORY_IDS, category)
    ? DOMESTIC_CATEGORY_IDS[category as DomesticCategory]
    : undefined;
}

export function shouldLoadDomesticRemote(region: string, category: string): boolean {
  return region !== NATIONAL_REGION && region !== NETWORK_REGION && remoteCategoryId(category) !== undefined;
}

/** NFKC, no white space, lower case. */
export function matchingForm(text: string): string {
  return text.normalize("NFKC").replace(/\s+/gu, "").toLowerCase();
}

/** The curated stations of the category, then the fetched ones not already seen by id or by region and title. */
export function mergeDomesticStations(fetched: readonly RadioStation[], category: DomesticCategoryKey): RadioStation[] {
  const ids = new Set<string>();
  const names = new Set<string>();
  const result: RadioStation[] = [];
  for (const station of [...curatedDomesticStations(category), ...fetched]) {
    const name = `${station.artist}\u0000${matchingForm(station.title)}`;
    if (ids.has(station.id) || names.has(name)) continue;
    ids.add(station.id);
    names.add(name);
    result.push(station);
  }
  return result;
}

export function filterDomesticStations(
  stations: readonly RadioStation[],
  region: string,
  query: string,
): RadioStation[] {
  const wanted = matchingForm(query.trim().slice(0, 120));
  return stations.filter(
    (station) =>
      (region === "" || station.artist === region) &&
      (wanted === "" || matchingForm(station.title).includes(wanted) || matchingForm(station.artist).includes(wanted)),
  );
}

// ---- the broadcast-channel answers ------------------------------------------

const CHANNEL_TEXT = /^[1-9][0-9]{0,17}$/;

/** A channel id as decimal text: a positive safe integer, or 1 to 18 digits not starting with 0. */
function channelId(value: unknown): string | undefined {
  if (typeof value === "number") return Number.isSafeInteger(value) && value > 0 ? String(value) : undefined;
  return typeof value === "string" && CHANNEL_TEXT.test(value) ? value : undefined;
}

function envelope(answer: unknown): Record<string, unknown> {
  const body = answer as { code?: unknown; data?: unknown } | null;
  if (!body || typeof body !== "object" || body.code !== 200) throw new Error("国内电台响应无效");
  const data = body.data;
  if (!data || typeof data !== "object" || Array.isArray(data)) throw new Error("国内电台响应无效");
  return data as Record<string, unknown>;
}

function tagByName(name: string): string {
  if (/资讯|新闻|经济|财经|交通|体育/.test(name)) return "news";
  if (/音乐|动感|流行/.test(name)) return "pop";
  return "mixed";
}

export interface ChannelCursor {
  id: string;
  score: number;
}

/** One page of the channel list: its usable stations and the cursor of the next page, if any. */
export function parseChannelList(answer: unknown): { stations: RadioStation[]; next?: ChannelCursor } {
  const data = envelope(answer);
  const list = data.list;
  if (!Array.isArray(list) || list.length > 1000 || typeof data.hasMore !== "boolean")
    throw new Error("国内电台目录结构无效");
  const stations: RadioStation[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== "object") continue;
    const entry = raw as Record<string, unknown>;
    const id = channelId(entry.id);
    const name = typeof entry.name === "string" ? entry.name.trim().slice(0, 160) : "";
    const region = typeof entry.regionName === "string" ? entry.regionName.trim() : id === "619" ? "内蒙古" : "";
    if (!id || !name || entry.source !== "QT" || region === NETWORK_REGION) continue;
    if (!(DOMESTIC_REGIONS as readonly string[]).includes(region)) continue;
    const station = makeDomesticStation(`wyfm:${id}`, name, region, tagByName(name));
    if (isRadioStation(station)) stations.push(station);
  }
  if (!data.hasMore) return { stations };
  const last = list[list.length - 1] as Record<string, unknown> | undefined;
  const lastId = channelId(last?.id);
  if (!lastId || !Number.isSafeInteger(last?.score)) throw new Error("国内电台目录缺少游标");
  return { stations, next: { id: lastId, score: last!.score as number } };
}

/** The lines of a channel's current play address, best first. */
export function parseCurrentInfo(answer: unknown, channel: string): RadioStream[] {
  const data = envelope(answer);
  if (channelId(data.id) !== channel || typeof data.playUrl !== "string") throw new Error("国内电台地址无效");
  const playUrl = data.playUrl.trim();
  if (!isQingtingUrl(playUrl)) throw new Error("国内电台地址无效");
  const play = new URL(playUrl);
  const third = channelId(data.thirdChannelId);
  const lines: RadioStream[] = [];
  const add = (stream: RadioStream) => {
    if (!lines.some((existing) => existing.url === stream.url)) lines.push(stream);
  };
  const onThird = third !== undefined && play.pathname.startsWith(`/live/${third}/`);
  if (onThird && !play.pathname.endsWith(".m3u8")) add(qingtingHls(third));
  add(line(playUrl));
  if (!onThird) return lines;
  const others = qingtingLines(third);
  if (play.hostname === QINGTING_MP3_HOSTS[0]) others.reverse();
  for (const other of others) {
    const url = new URL(other.url);
    if (url.hostname !== play.hostname || url.pathname !== play.pathname) add(other);
  }
  return lines;
}
