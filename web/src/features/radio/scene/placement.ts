// Where each station sits in the radio scene: on the globe by its geography
// (exact, near its country's centroid, or a stable pseudo-random place) and,
// for the world directory, in its genre family's cloud of the nebula.
import { musicItemKey } from "@/shared/music/records";

/** The station facts the scene reads; a directory station satisfies it. */
export interface SceneStation {
  platform: string;
  id: string;
  title: string;
  artist: string;
  radioBrowser: {
    countryCode: string;
    tags: readonly string[];
    clickCount: number;
    geoLat?: number;
    geoLong?: number;
  };
}

export type Vec3 = readonly [number, number, number];
export type GeoSource = "exact" | "country" | "estimated";
export type SceneLayout = "globe" | "genres";

/** Genre families in the order of the page's chips, their directory tag and nebula centre. */
export const GENRE_FAMILIES = [
  { family: "综合", tag: "mixed", centre: [-0.5, 0.1, 0] },
  { family: "流行", tag: "pop", centre: [-2.4, 1.6, 0.2] },
  { family: "新闻谈话", tag: "news", centre: [2.6, 1.7, -0.2] },
  { family: "摇滚", tag: "rock", centre: [-3.1, 0.2, -0.5] },
  { family: "电子", tag: "electronic", centre: [0.2, 2.4, 0.8] },
  { family: "地方与世界", tag: "world", centre: [0.1, -2.3, 0.3] },
  { family: "宗教", tag: "religious", centre: [-2.8, -1.9, -0.8] },
  { family: "古典", tag: "classical", centre: [2.5, 0.5, 0.6] },
  { family: "爵士蓝调", tag: "jazz", centre: [1.2, 1.2, -1] },
  { family: "乡村民谣", tag: "country", centre: [2.7, -2, 0.2] },
  { family: "嘻哈", tag: "hip hop", centre: [1, -1.1, 1.2] },
] as const satisfies ReadonlyArray<{ family: string; tag: string; centre: Vec3 }>;

export type GenreFamily = (typeof GENRE_FAMILIES)[number]["family"];

// Tested in this order on the lower-cased tags; the first match names the family.
const FAMILY_RULES: ReadonlyArray<[RegExp, GenreFamily]> = [
  [/news|talk|speech|sports|podcast|资讯|新闻|谈话|体育/, "新闻谈话"],
  [/rock|metal|punk|alternative|摇滚|金属/, "摇滚"],
  [/electro|dance|house|techno|trance|edm|电子|舞曲/, "电子"],
  [/jazz|blues|soul|funk|爵士|蓝调/, "爵士蓝调"],
  [/classical|opera|symphony|古典|歌剧/, "古典"],
  [/hip.?hop|rap|r&b|嘻哈|说唱/, "嘻哈"],
  [/country|folk|americana|乡村|民谣/, "乡村民谣"],
  [/relig|christ|gospel|islam|宗教|福音/, "宗教"],
  [/world|local|regional|latin|afric|asia|民族|地方|世界/, "地方与世界"],
  [/pop|hits|top 40|流行/, "流行"],
];

export function genreFamilyOf(tags: readonly string[]): GenreFamily {
  const text = tags.join(" ").toLowerCase();
  return FAMILY_RULES.find(([rule]) => rule.test(text))?.[1] ?? "综合";
}

/** Country centroids (latitude, longitude) for stations without coordinates. */
const CENTROIDS: Readonly<Record<string, readonly [number, number]>> = {
  AR: [-34, -64], AT: [47.5, 14.5], AU: [-25, 134], BE: [50.5, 4.5], BR: [-10, -55], CA: [56, -106],
  CH: [47, 8], CL: [-33, -71], CN: [35, 105], CO: [4, -72], CZ: [49.8, 15.5], DE: [51, 10], DK: [56, 10],
  EG: [27, 30], ES: [40, -4], FI: [64, 26], FR: [46, 2], GB: [55, -3], GR: [39, 22], HU: [47, 20],
  ID: [-2, 118], IE: [53, -8], IL: [31.5, 34.8], IN: [21, 79], IT: [42.5, 12.5], JP: [36, 138],
  KR: [36, 128], MX: [23, -102], MY: [4, 102], NL: [52.2, 5.3], NO: [62, 10], NZ: [-41, 174],
  PH: [13, 122], PL: [52, 19], PT: [39.5, -8], RO: [46, 25], RS: [44, 21], RU: [60, 90], SE: [62, 15],
  SG: [1.35, 103.8], TH: [15, 101], TR: [39, 35], TW: [23.7, 121], UA: [49, 32], US: [39, -98],
  VN: [16, 108], ZA: [-29, 24],
}; // prettier-ignore

export const GLOBE_NODE_RADIUS = 4.04;

/** FNV-1a, 32 bits, over the id's code units. */
export function stationHash(id: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < id.length; i += 1) {
    hash ^= id.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

/** The k-th pseudo-random number in 0..1 of a station hash (MurmurHash3's finaliser). */
export function stationRandom(hash: number, k: number): number {
  let h = (hash ^ Math.imul(k, 2654435761)) >>> 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967295;
}

export function stationGeo(station: SceneStation): { lat: number; lon: number; source: GeoSource } {
  const { geoLat, geoLong, countryCode } = station.radioBrowser;
  if (typeof geoLat === "number" && typeof geoLong === "number") return { lat: geoLat, lon: geoLong, source: "exact" };
  const hash = stationHash(station.id);
  const centroid = CENTROIDS[countryCode];
  if (centroid) {
    const lat = Math.max(-88, Math.min(88, centroid[0] + (stationRandom(hash, 1) - 0.5) * 5));
    return { lat, lon: centroid[1] + (stationRandom(hash, 2) - 0.5) * 7, source: "country" };
  }
  return { lat: (stationRandom(hash, 3) - 0.5) * 150, lon: (stationRandom(hash, 4) - 0.5) * 360, source: "estimated" };
}

export function globePosition(lat: number, lon: number, radius = GLOBE_NODE_RADIUS): Vec3 {
  const la = (lat * Math.PI) / 180;
  const lo = (lon * Math.PI) / 180;
  return [radius * Math.cos(la) * Math.sin(lo), radius * Math.sin(la), radius * Math.cos(la) * Math.cos(lo)];
}

export function familyCentre(family: GenreFamily): Vec3 {
  return GENRE_FAMILIES.find((entry) => entry.family === family)!.centre;
}

export interface RadioSceneNode {
  key: string;
  station: SceneStation;
  globePosition: Vec3;
  genrePosition: Vec3;
  geoSource: GeoSource;
  genreFamily?: GenreFamily;
  popularity: number;
}

const POPULARITY_SCALE = Math.log(100001);

export function buildSceneNodes<S extends SceneStation>(
  stations: readonly S[],
): Array<RadioSceneNode & { station: S }> {
  return stations.map((station) => {
    const geo = stationGeo(station);
    const onGlobe = globePosition(geo.lat, geo.lon);
    const international = station.platform === "radio-browser";
    const family = international ? genreFamilyOf(station.radioBrowser.tags) : undefined;
    let genrePosition: Vec3 = onGlobe;
    if (family) {
      const hash = stationHash(station.id);
      const spread = family === "综合" ? 1.7 : 1.1;
      const centre = familyCentre(family);
      genrePosition = [
        centre[0] + (stationRandom(hash, 5) - 0.5) * spread,
        centre[1] + (stationRandom(hash, 6) - 0.5) * spread,
        centre[2] + (stationRandom(hash, 7) - 0.5) * spread,
      ];
    }
    const clicks = Math.max(0, station.radioBrowser.clickCount);
    return {
      key: musicItemKey(station.platform, station.id),
      station,
      globePosition: onGlobe,
      genrePosition,
      geoSource: geo.source,
      ...(family ? { genreFamily: family } : {}),
      popularity: Math.min(1, Math.log(1 + clicks) / POPULARITY_SCALE),
    };
  });
}

export function nodePosition(node: RadioSceneNode, layout: SceneLayout): Vec3 {
  return layout === "genres" ? node.genrePosition : node.globePosition;
}
