import { describe, expect, it } from "vitest";
import { isMp3Line, lineTimeoutMs } from "./stream-lines";

const qingting = (url: string) => new URL(url).hostname.endsWith(".qt.example");
const world = { platform: "radio-browser", id: "w", radioBrowser: { codec: "AAC" } };
const domestic = { platform: "radio-domestic", id: "cn:x", radioBrowser: { codec: "" } };

describe("stream lines", () => {
  it.each([
    ["https://s/live", "MP3", true],
    ["https://s/live.MP3", "", true],
    ["https://s/live?format=Mp3", "", true],
    ["https://s/live?type=mp3&x=1", "", true],
    ["https://s/live?format=aac", "", false],
    ["https://s/mp3/live.aac", "", false],
    ["not a url/live.mp3", "", true],
    ["not a url?x&type=mp3", "", true],
  ])("%s with codec %j is MP3: %s", (url, codec, mp3) => {
    expect(isMp3Line({ url, isHls: false }, { ...world, radioBrowser: { codec } })).toBe(mp3);
  });

  it("an HLS line is never MP3", () => {
    expect(isMp3Line({ url: "https://s/a.mp3", isHls: true }, { ...world, radioBrowser: { codec: "MP3" } })).toBe(
      false,
    );
  });

  it.each([
    ["HLS on a Qingting host", { url: "https://hls.qt.example/live/1/64k.m3u8", isHls: true }, domestic, 15_000],
    ["other HLS", { url: "https://cdn.example/a.m3u8", isHls: true }, domestic, 6_500],
    [
      "MP3 on a Qingting host, domestic",
      { url: "https://mp3.qt.example/live/1/64k.mp3", isHls: false },
      domestic,
      18_000,
    ],
    ["MP3 on a Qingting host, world", { url: "https://mp3.qt.example/live/1/64k.mp3", isHls: false }, world, 12_000],
    ["other MP3", { url: "https://cdn.example/a.mp3", isHls: false }, world, 12_000],
    ["anything else", { url: "https://cdn.example/a.aac", isHls: false }, world, 6_500],
  ])("line time-out: %s", (_, line, station, ms) => {
    expect(lineTimeoutMs(line, station, qingting)).toBe(ms);
  });
});
