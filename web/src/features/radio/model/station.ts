// The radio station record every radio list, directory and player shares:
// its shape, the id forms of the two directories, the clone that keeps only
// the station's own fields, and the public-address test for stream lines.
import { RADIO_PLATFORMS } from "@/shared/music/records";

export { normalizeCountryCode, normalizeRadioMode, type RadioMode } from "@/shared/config/radio-settings";

export type RadioPlatform = "radio-browser" | "radio-domestic";
export const RADIO_BROWSER_PLATFORM = "radio-browser" as const;
export const RADIO_DOMESTIC_PLATFORM = "radio-domestic" as const;

/** The station facts a directory knows. */
export interface RadioStationFacts {
  country: string;
  countryCode: string;
  language: string;
  tags: string[];
  codec: string;
  bitrate: number;
  geoLat?: number;
  geoLong?: number;
  clickCount: number;
  clickTrend: number;
  votes: number;
}

/**
 * A station as a song record of one of the two radio platforms: exactly these
 * fields, none of a song's optional ones (no duration, artwork or sources).
 */
export interface RadioStation {
  platform: RadioPlatform;
  id: string;
  title: string;
  artist: string;
  album: string;
  radioBrowser: RadioStationFacts;
}

/** One playable line of a station. */
export interface RadioStream {
  url: string;
  isHls: boolean;
}

export interface RadioBitrateFilter {
  key: "all" | "128" | "192" | "320";
  label: string;
  min?: number;
  max?: number;
}

export const RADIO_BITRATE_FILTERS: readonly RadioBitrateFilter[] = [
  { key: "all", label: "全部" },
  { key: "128", label: "≥ 128 kbps", min: 128 },
  { key: "192", label: "≥ 192 kbps", min: 192 },
  { key: "320", label: "320 kbps", min: 320, max: 320 },
];

/** The fixed ids of the curated domestic stations that are not channel numbers. */
export const CURATED_DOMESTIC_KEYS = ["cnr-news", "cnr-music", "cnr-economy", "cri-news", "gd-music", "gd-pearl"];

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const CHANNEL_ID = /^(?:wyfm|qtfm):[1-9][0-9]{0,17}$/;

export function isRadioBrowserStationId(value: unknown): value is string {
  return typeof value === "string" && UUID.test(value);
}

export function isDomesticStationId(value: unknown): value is string {
  if (typeof value !== "string") return false;
  if (CHANNEL_ID.test(value)) return true;
  return value.startsWith("cn:") && CURATED_DOMESTIC_KEYS.includes(value.slice(3));
}

export function isRadioPlatform(platform: unknown): platform is RadioPlatform {
  return typeof platform === "string" && RADIO_PLATFORMS.includes(platform);
}

const isText = (value: unknown): value is string => typeof value === "string";
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function within(value: unknown, limit: number): boolean {
  return value === undefined || (isFiniteNumber(value) && Math.abs(value) <= limit);
}

function isStationFacts(value: unknown): value is RadioStationFacts {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const facts = value as Record<string, unknown>;
  return (
    isText(facts.country) &&
    isText(facts.countryCode) &&
    isText(facts.language) &&
    isText(facts.codec) &&
    Array.isArray(facts.tags) &&
    facts.tags.every(isText) &&
    isFiniteNumber(facts.bitrate) &&
    isFiniteNumber(facts.clickCount) &&
    isFiniteNumber(facts.clickTrend) &&
    isFiniteNumber(facts.votes) &&
    within(facts.geoLat, 90) &&
    within(facts.geoLong, 180)
  );
}

/** Every rule of the station record holds, the id form of its platform included. */
export function isRadioStation(value: unknown): value is RadioStation {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const item = value as Record<string, unknown>;
  const idValid =
    item.platform === RADIO_BROWSER_PLATFORM
      ? isRadioBrowserStationId(item.id)
      : item.platform === RADIO_DOMESTIC_PLATFORM && isDomesticStationId(item.id);
  return (
    idValid &&
    isText(item.title) &&
    item.title !== "" &&
    isText(item.artist) &&
    isText(item.album) &&
    isStationFacts(item.radioBrowser)
  );
}

/** A new record with only the station's own fields (tags copied). */
export function cloneRadioStation(station: RadioStation): RadioStation {
  const facts = station.radioBrowser;
  const radioBrowser: RadioStationFacts = {
    country: facts.country,
    countryCode: facts.countryCode,
    language: facts.language,
    tags: [...facts.tags],
    codec: facts.codec,
    bitrate: facts.bitrate,
    clickCount: facts.clickCount,
    clickTrend: facts.clickTrend,
    votes: facts.votes,
  };
  if (facts.geoLat !== undefined) radioBrowser.geoLat = facts.geoLat;
  if (facts.geoLong !== undefined) radioBrowser.geoLong = facts.geoLong;
  return {
    platform: station.platform,
    id: station.id,
    title: station.title,
    artist: station.artist,
    album: station.album,
    radioBrowser,
  } as RadioStation;
}

/**
 * The valid stations of `platform` in `value` (not a list: none), cloned, the
 * first of each id only, at most `limit` of them.
 */
export function normalizeRadioStations(value: unknown, platform: RadioPlatform, limit?: number): RadioStation[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const result: RadioStation[] = [];
  for (const entry of value) {
    if (limit !== undefined && result.length >= limit) break;
    if (!isRadioStation(entry) || entry.platform !== platform || seen.has(entry.id)) continue;
    seen.add(entry.id);
    result.push(cloneRadioStation(entry));
  }
  return result;
}

// ---- public stream addresses ------------------------------------------------

const PRIVATE_V4_RANGES: ReadonlyArray<readonly [number, number]> = [
  [ipv4(100, 64, 0, 0), 10],
  [ipv4(169, 254, 0, 0), 16],
  [ipv4(172, 16, 0, 0), 12],
  [ipv4(192, 0, 0, 0), 24],
  [ipv4(192, 0, 2, 0), 24],
  [ipv4(192, 168, 0, 0), 16],
  [ipv4(198, 18, 0, 0), 15],
  [ipv4(198, 51, 100, 0), 24],
  [ipv4(203, 0, 113, 0), 24],
];

function ipv4(a: number, b: number, c: number, d: number): number {
  return ((a << 24) >>> 0) + (b << 16) + (c << 8) + d;
}

function parseIpv4(host: string): number[] | null {
  const parts = host.split(".");
  if (parts.length !== 4 || !parts.every((part) => /^\d{1,3}$/.test(part))) return null;
  const octets = parts.map(Number);
  return octets.every((octet) => octet <= 255) ? octets : null;
}

function isPrivateIpv4([a, b, c, d]: number[]): boolean {
  if (a === 0 || a === 10 || a === 127 || a >= 224) return true;
  const address = ipv4(a, b, c, d);
  return PRIVATE_V4_RANGES.some(([base, bits]) => address >>> (32 - bits) === base >>> (32 - bits));
}

const PRIVATE_V6_PREFIXES = ["fc", "fd", "fec", "fed", "fee", "fef", "fe8", "fe9", "fea", "feb", "ff"];

/** The eight 16-bit groups of an IPv6 address as the URL parser writes it (no dotted tail). */
function ipv6Groups(address: string): number[] | null {
  const halves = address.split("::");
  if (halves.length > 2) return null;
  const parse = (part: string) => (part === "" ? [] : part.split(":").map((g) => parseInt(g, 16)));
  const head = parse(halves[0]);
  const tail = halves.length === 2 ? parse(halves[1]) : [];
  const missing = 8 - head.length - tail.length;
  if (missing < 0 || (halves.length === 1 && missing !== 0)) return null;
  const groups = [...head, ...new Array<number>(missing).fill(0), ...tail];
  return groups.every((g) => Number.isInteger(g) && g >= 0 && g <= 0xffff) ? groups : null;
}

/**
 * The IPv4 address an IPv6 address carries where packets go to it: the
 * IPv4-compatible (::a.b.c.d), translated (::ffff:0:a.b.c.d) and NAT64
 * (64:ff9b::a.b.c.d) forms, and 6to4 (2002:aabb:ccdd::).
 */
function embeddedIpv4(groups: number[]): number[] | null {
  const octets = (hi: number, lo: number) => [hi >> 8, hi & 0xff, lo >> 8, lo & 0xff];
  const zero = (from: number, to: number) => groups.slice(from, to).every((g) => g === 0);
  if (zero(0, 6)) return octets(groups[6], groups[7]);
  if (zero(0, 4) && groups[4] === 0xffff && groups[5] === 0) return octets(groups[6], groups[7]);
  if (groups[0] === 0x64 && groups[1] === 0xff9b && zero(2, 6)) return octets(groups[6], groups[7]);
  if (groups[0] === 0x2002) return octets(groups[1], groups[2]);
  return null;
}

function isPrivateIpv6(address: string): boolean {
  if (address === "::" || address === "::1" || address.startsWith("::ffff:")) return true;
  const first = address.split(":")[0];
  if (PRIVATE_V6_PREFIXES.some((prefix) => first.startsWith(prefix))) return true;
  const groups = ipv6Groups(address);
  if (!groups) return true;
  const v4 = embeddedIpv4(groups);
  return v4 !== null && isPrivateIpv4(v4);
}

/**
 * Whether a stream address names a public http(s) host: no user information,
 * no local names, no private or special-use addresses. A first filter only;
 * the forwarder judges the address it actually connects to.
 */
export function isPublicStreamUrl(value: unknown): boolean {
  if (typeof value !== "string" || value === "") return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (url.username !== "" || url.password !== "") return false;
  const host = url.hostname.replace(/\.$/, "").toLowerCase();
  if (host === "" || host === "localhost") return false;
  if ([".localhost", ".local", ".localdomain"].some((suffix) => host.endsWith(suffix))) return false;
  const v4 = parseIpv4(host);
  if (v4) return !isPrivateIpv4(v4);
  const bare = host.replace(/^\[|\]$/g, "");
  if (bare.includes(":")) return !isPrivateIpv6(bare);
  return true;
}
