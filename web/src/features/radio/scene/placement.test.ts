// Where stations land in the scene and which point a ray picks.
import { describe, expect, it } from "vitest";
import { BufferAttribute, BufferGeometry, PerspectiveCamera, Points, Raycaster, Vector2, Vector3 } from "three";
import {
  buildSceneNodes,
  familyCentre,
  genreFamilyOf,
  GLOBE_NODE_RADIUS,
  stationHash,
  stationRandom,
  type SceneStation,
} from "./placement";
import { pickPoint } from "./radio-scene-view";

function station(
  id: string,
  facts: Partial<SceneStation["radioBrowser"]> = {},
  platform = "radio-browser",
): SceneStation {
  return {
    platform,
    id,
    title: id,
    artist: "",
    radioBrowser: { countryCode: "", tags: [], clickCount: 0, ...facts },
  };
}

const UUID = "96062a7b-0601-11e8-ae97-52543be04c81";
const latLonOf = ([x, y, z]: readonly number[]) => {
  const r = Math.hypot(x!, y!, z!);
  return { r, lat: (Math.asin(y! / r) * 180) / Math.PI, lon: (Math.atan2(x!, z!) * 180) / Math.PI };
};

describe("station hash", () => {
  it("is FNV-1a with MurmurHash3's finaliser for the k-th number", () => {
    expect(stationHash("")).toBe(0x811c9dc5);
    expect(stationHash("a")).toBe(0xe40c292c);
    expect(stationHash("foobar")).toBe(0xbf9cf968);
    // fmix32(0) is 0; k = 1 mixes in the golden-ratio constant.
    expect(stationRandom(0, 0)).toBe(0);
    const values = Array.from({ length: 8 }, (_, k) => stationRandom(stationHash(UUID), k));
    for (const value of values) (expect(value).toBeGreaterThanOrEqual(0), expect(value).toBeLessThanOrEqual(1));
    expect(new Set(values).size).toBe(8);
  });
});

describe("globe placement", () => {
  it.each([
    [
      "exact coordinates",
      station(UUID, { geoLat: 48.85, geoLong: 2.35, countryCode: "FR" }),
      "exact",
      48.85,
      2.35,
      1e-9,
      1e-9,
    ],
    ["a country of the centroid table", station(UUID, { countryCode: "JP" }), "country", 36, 138, 2.5, 3.5],
    [
      "a domestic station",
      station("cn:cnr-news", { countryCode: "CN" }, "radio-domestic"),
      "country",
      35,
      105,
      2.5,
      3.5,
    ],
    ["a southern country", station(UUID, { countryCode: "NZ" }), "country", -41, 174, 2.5, 3.5],
  ])("%s", (_, input, source, lat, lon, latSlack, lonSlack) => {
    const [node] = buildSceneNodes([input]);
    expect(node!.geoSource).toBe(source);
    const place = latLonOf(node!.globePosition);
    expect(place.r).toBeCloseTo(GLOBE_NODE_RADIUS, 9);
    expect(Math.abs(place.lat - lat)).toBeLessThanOrEqual(latSlack + 1e-9);
    expect(Math.abs(place.lon - lon)).toBeLessThanOrEqual(lonSlack + 1e-9);
  });

  it("puts a station without coordinates at the same place every time, and others elsewhere", () => {
    const other = "0b1bf2a4-5ee0-4bd7-a8ab-b1c2bd0f2f60";
    for (const code of ["DE", "XX", ""]) {
      const [a, again, b] = buildSceneNodes([
        station(UUID, { countryCode: code }),
        station(UUID, { countryCode: code }),
        station(other, { countryCode: code }),
      ]);
      expect(again!.globePosition).toEqual(a!.globePosition);
      expect(b!.globePosition).not.toEqual(a!.globePosition);
    }
    const [unknown] = buildSceneNodes([station(UUID, { countryCode: "XX" })]);
    expect(unknown!.geoSource).toBe("estimated");
    expect(Math.abs(latLonOf(unknown!.globePosition).lat)).toBeLessThanOrEqual(75);
  });
});

describe("genre nebula", () => {
  it.each([
    [["news", "rock"], "新闻谈话"],
    [["Classic Rock"], "摇滚"],
    [["hip-hop"], "嘻哈"],
    [["hiphop"], "嘻哈"],
    [["top 40"], "流行"],
    [["k-pop"], "流行"],
    [["流行", "民谣"], "乡村民谣"],
    [["latin", "pop"], "地方与世界"],
    [["christian"], "宗教"],
    [[], "综合"],
    [["80s"], "综合"],
  ])("tags %j belong to %s", (tags, family) => {
    expect(genreFamilyOf(tags)).toBe(family);
  });

  it("puts world stations in their family's cloud and leaves domestic ones on the globe", () => {
    const [rock, mixed, domestic] = buildSceneNodes([
      station(UUID, { tags: ["rock"] }),
      station("0b1bf2a4-5ee0-4bd7-a8ab-b1c2bd0f2f60"),
      station("qtfm:4804", { countryCode: "CN", tags: ["pop"] }, "radio-domestic"),
    ]);
    expect(rock!.genreFamily).toBe("摇滚");
    rock!.genrePosition.forEach((v, axis) =>
      expect(Math.abs(v - familyCentre("摇滚")[axis]!)).toBeLessThanOrEqual(0.55),
    );
    expect(mixed!.genreFamily).toBe("综合");
    mixed!.genrePosition.forEach((v, axis) =>
      expect(Math.abs(v - familyCentre("综合")[axis]!)).toBeLessThanOrEqual(0.85),
    );
    expect(domestic!.genreFamily).toBeUndefined();
    expect(domestic!.genrePosition).toEqual(domestic!.globePosition);
  });

  it("scales popularity by the logarithm of clicks, capped at 1", () => {
    const nodes = buildSceneNodes(
      [0, 9, 100000, 5e6].map((clickCount, i) => station(`${i}`.padStart(8, "0") + UUID.slice(8), { clickCount })),
    );
    expect(nodes.map((node) => node.popularity)).toEqual([0, Math.log(10) / Math.log(100001), 1, 1]);
  });
});

describe("picking", () => {
  const camera = new PerspectiveCamera(43, 1.5, 0.1, 100);
  camera.position.set(0, 0, 10);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  const cloud = (points: Array<[number, number, number]>) =>
    new Points(new BufferGeometry().setAttribute("position", new BufferAttribute(new Float32Array(points.flat()), 3)));
  const raycaster = new Raycaster();

  it.each([
    [
      "the point on the centre ray",
      [
        [2, 0, 0],
        [0, 0, 4],
      ],
      1,
    ],
    ["a point 0.17 off the ray", [[0.17, 0, 4]], 0],
    ["nothing 0.19 off the ray", [[0.19, 0, 4]], -1],
    [
      "the nearer of two on the ray",
      [
        [0, 0, -4],
        [0, 0, 4],
      ],
      1,
    ],
  ] as Array<[string, Array<[number, number, number]>, number]>)("at the centre: %s", (_, points, expected) => {
    expect(pickPoint(raycaster, camera, cloud(points), new Vector2(0, 0))).toBe(expected);
  });

  it("finds each globe node at its own screen position among 220", () => {
    const stations = Array.from({ length: 220 }, (_, i) =>
      station(`${String(i).padStart(8, "0")}${UUID.slice(8)}`, { countryCode: i % 3 ? "US" : "" }),
    );
    const nodes = buildSceneNodes(stations);
    const points = cloud(nodes.map((node) => [...node.globePosition] as [number, number, number]));
    const facing = nodes.filter((node) => node.globePosition[2] > 2);
    expect(facing.length).toBeGreaterThan(10);
    for (const node of facing) {
      const ndc = new Vector3(...node.globePosition).project(camera);
      const index = pickPoint(raycaster, camera, points, new Vector2(ndc.x, ndc.y));
      // Another node may lie on the same ray within the threshold; it is then at most 0.36 away.
      const hit = new Vector3(...nodes[index]!.globePosition);
      expect(hit.distanceTo(new Vector3(...node.globePosition))).toBeLessThan(0.36);
    }
  });
});
