import { describe, expect, it } from "vitest";
import {
  cloneRadioStation,
  isDomesticStationId,
  isPublicStreamUrl,
  isRadioBrowserStationId,
  isRadioStation,
  normalizeRadioStations,
  type RadioStation,
} from "./station";
import { browserStation, domesticStation } from "./test-stations";

describe("station ids", () => {
  it.each([
    ["qtfm:1", true],
    ["qtfm:123456789012345678", true],
    ["qtfm:1234567890123456789", false],
    ["qtfm:0123", false],
    ["qtfm:", false],
    ["wyfm:7", true],
    ["wyfm:-7", false],
    ["cn:cnr-news", true],
    ["cn:gd-pearl", true],
    ["cn:other", false],
    ["xx:12", false],
  ])("domestic %s → %s", (id, valid) => {
    expect(isDomesticStationId(id)).toBe(valid);
  });

  it.each([
    ["960E4C0B-0601-11E8-AE97-52543BE04C81", true],
    ["960e4c0b-0601-11e8-ae97-52543be04c81", true],
    ["960e4c0b-0601-11e8-ae97-52543be04c8", false],
    ["960e4c0b06011-1e8-ae97-52543be04c81", false],
    ["960e4c0b-0601-11e8-ae97-52543be04c8g", false],
  ])("world %s → %s", (id, valid) => {
    expect(isRadioBrowserStationId(id)).toBe(valid);
  });
});

describe("isRadioStation", () => {
  const facts = (patch: Record<string, unknown>) => ({
    ...browserStation(1),
    radioBrowser: { ...browserStation(1).radioBrowser, ...patch },
  });
  it.each<[string, unknown, boolean]>([
    ["a full world station", browserStation(1), true],
    ["a full domestic station", domesticStation(5), true],
    ["an empty title", { ...browserStation(1), title: "" }, false],
    ["a domestic id on the world platform", { ...browserStation(1), id: "qtfm:5" }, false],
    ["another platform", { ...browserStation(1), platform: "wy" }, false],
    ["no station facts", { ...browserStation(1), radioBrowser: undefined }, false],
    ["a tag that is not a text", facts({ tags: ["pop", 1] }), false],
    ["a bitrate that is Infinity (as 1e400 parses)", facts({ bitrate: JSON.parse("1e400") }), false],
    ["a NaN vote count", facts({ votes: Number.NaN }), false],
    ["latitude 90", facts({ geoLat: 90 }), true],
    ["latitude 90.5", facts({ geoLat: 90.5 }), false],
    ["longitude -181", facts({ geoLong: -181 }), false],
    ["a null latitude", facts({ geoLat: null }), false],
  ])("%s", (_name, value, valid) => {
    expect(isRadioStation(value)).toBe(valid);
  });
});

describe("cloneRadioStation and normalizeRadioStations", () => {
  it("keeps only the station's own fields, with new objects", () => {
    const original = { ...browserStation(1), url: "http://x", qualities: {}, $slim: true } as RadioStation;
    original.radioBrowser = { ...original.radioBrowser, extra: 1 } as never;
    const clone = cloneRadioStation(original);
    expect(Object.keys(clone).sort()).toEqual(["album", "artist", "id", "platform", "radioBrowser", "title"]);
    expect(clone.radioBrowser).not.toHaveProperty("extra");
    expect(clone.radioBrowser.tags).not.toBe(original.radioBrowser.tags);
  });

  it("keeps valid stations of the platform, the first of each id, up to the limit", () => {
    const list = [
      browserStation(1),
      domesticStation(2),
      { ...browserStation(3), title: "" },
      { ...browserStation(1), title: "duplicate" },
      browserStation(4),
      browserStation(5),
    ];
    const result = normalizeRadioStations(list, "radio-browser", 2);
    expect(result.map((s) => s.id)).toEqual([browserStation(1).id, browserStation(4).id]);
    expect(result[0].title).toBe(browserStation(1).title);
    expect(normalizeRadioStations({ not: "a list" }, "radio-browser")).toEqual([]);
  });
});

describe("isPublicStreamUrl", () => {
  it.each([
    ["https://stream.example.com/live.mp3", true],
    ["http://203.0.114.1:8000/x", true],
    ["http://[2001:db8::1]/x", true],
    ["http://192.168.1.10/live", false],
    ["http://10.0.0.1/", false],
    ["http://127.0.0.1:8000/", false],
    ["http://0x7f000001/", false],
    ["http://100.64.1.1/", false],
    ["http://172.31.255.1/", false],
    ["http://172.32.0.1/", true],
    ["http://198.19.0.1/", false],
    ["http://224.0.0.1/", false],
    ["http://[fe80::1]/", false],
    ["http://[::1]/", false],
    ["http://[::ffff:192.168.1.1]/", false],
    ["http://[fd00::5]/", false],
    ["http://[::10.0.0.1]/", false],
    ["http://[::127.0.0.1]:8000/", false],
    ["http://[::ffff:0:192.168.0.1]/", false],
    ["http://[64:ff9b::10.0.0.1]/", false],
    ["http://[2002:c0a8:101::1]/", false],
    ["http://[::8.8.8.8]/", true],
    ["http://[64:ff9b::8.8.8.8]/", true],
    ["http://radio.local/", false],
    ["http://LOCALHOST./", false],
    ["http://box.localdomain/", false],
    ["http://user:pw@stream.example.com/", false],
    ["http://user@stream.example.com/", false],
    ["ftp://stream.example.com/", false],
    ["not a url", false],
    ["", false],
  ])("%s → %s", (url, expected) => {
    expect(isPublicStreamUrl(url)).toBe(expected);
  });
});
