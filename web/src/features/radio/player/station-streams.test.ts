import { describe, expect, it, vi } from "vitest";
import { createStationStreams, type DirectoryStreams } from "./station-streams";
import type { PlayableStation } from "./stream-lines";

function directory(lines: string[]) {
  return {
    resolve: vi.fn(async () => lines.map((url) => ({ url, isHls: url.endsWith(".m3u8") }))),
    invalidate: vi.fn((_station: PlayableStation) => {}),
  } satisfies DirectoryStreams;
}

describe("createStationStreams", () => {
  it("loads each directory once, on first use, and resolves by platform", async () => {
    const world = directory(["https://a/live.m3u8"]);
    const domestic = directory(["https://b/64k.mp3"]);
    const loaders = { "radio-browser": vi.fn(async () => world), "radio-domestic": vi.fn(async () => domestic) };
    const streams = createStationStreams(loaders);
    expect(loaders["radio-browser"]).not.toHaveBeenCalled();

    const station = { platform: "radio-browser", id: "u" };
    await expect(streams.resolveStationStreams(station)).resolves.toEqual([
      { url: "https://a/live.m3u8", isHls: true },
    ]);
    await streams.resolveStationStreams(station);
    await expect(streams.resolveStationStreams({ platform: "radio-domestic", id: "cn:x" })).resolves.toEqual([
      { url: "https://b/64k.mp3", isHls: false },
    ]);
    expect(loaders["radio-browser"]).toHaveBeenCalledTimes(1);
    expect(loaders["radio-domestic"]).toHaveBeenCalledTimes(1);

    await expect(streams.resolveStationStreams({ platform: "qq", id: "1" })).rejects.toThrow("未知电台来源");
  });

  it("invalidates only world stations, without loading a module for it", async () => {
    const world = directory([]);
    const loaders = { "radio-browser": vi.fn(async () => world), "radio-domestic": vi.fn(async () => directory([])) };
    const streams = createStationStreams(loaders);
    streams.invalidateStationStreams({ platform: "radio-browser", id: "u" });
    expect(loaders["radio-browser"]).not.toHaveBeenCalled();

    await streams.resolveStationStreams({ platform: "radio-browser", id: "u" });
    streams.invalidateStationStreams({ platform: "radio-browser", id: "u" });
    streams.invalidateStationStreams({ platform: "radio-domestic", id: "cn:x" });
    await vi.waitFor(() => expect(world.invalidate).toHaveBeenCalledWith({ platform: "radio-browser", id: "u" }));
  });

  it("a directory module that fails to load is loaded again next time", async () => {
    const world = directory(["https://a/x.mp3"]);
    const load = vi.fn().mockRejectedValueOnce(new Error("chunk")).mockResolvedValue(world);
    const streams = createStationStreams({ "radio-browser": load, "radio-domestic": vi.fn() });
    await expect(streams.resolveStationStreams({ platform: "radio-browser", id: "u" })).rejects.toThrow("chunk");
    await expect(streams.resolveStationStreams({ platform: "radio-browser", id: "u" })).resolves.toHaveLength(1);
  });
});
