// LX Music playlist files: both entry formats, part and full documents,
// gzip, the id rule of each source, durations, duplicates, and the refusals
// (too large before and while decompressing, not JSON, another document).
import { gzipSync } from "node:zlib";
import { describe, expect, it, vi } from "vitest";
import { INVALID_LX_PLAYLIST, LX_MAX_BYTES, lxDuration, parseLxPlaylistFile } from "./lx-playlist";

const file = (doc: unknown) => new Blob([JSON.stringify(doc)]);
const gz = (doc: unknown) => new Blob([gzipSync(Buffer.from(JSON.stringify(doc)))]);

const v1 = (entry: Record<string, unknown>) => ({
  name: "歌",
  singer: " 甲 ",
  albumName: "专",
  interval: "03:30",
  ...entry,
});
const v2 = (entry: Record<string, unknown>, meta: Record<string, unknown>) => ({
  name: "歌",
  singer: "甲",
  interval: "3:30",
  ...entry,
  meta: { albumName: "专", ...meta },
});

describe("LX playlist files", () => {
  it("reads each source's id from its own field in both entry formats", async () => {
    const cases: Array<[string, unknown, Record<string, unknown> | null]> = [
      [
        "v1 kw: songmid, rid",
        v1({ source: "kw", songmid: 123 }),
        { platform: "kw", id: "123", rid: "123", songmid: 123 },
      ],
      ["v1 kg: hash", v1({ source: "kg", songmid: "x", hash: "ABC" }), { platform: "kg", id: "ABC", hash: "ABC" }],
      [
        "v1 tx: songmid, songId",
        v1({ source: "tx", songmid: "mid1", songId: 9, strMediaMid: "m" }),
        { platform: "tx", id: "mid1", songId: 9, strMediaMid: "m" },
      ],
      [
        "v1 mg: copyrightId first",
        v1({ source: "mg", songmid: "s", copyrightId: "C1", lrcUrl: "https://l/1.lrc", mrcUrl: "ftp://x" }),
        { platform: "mg", id: "C1", lrcUrl: "https://l/1.lrc", mrcUrl: undefined },
      ],
      ["v2 mg without copyrightId: song id", v2({ source: "mg" }, { songId: "S2" }), { platform: "mg", id: "S2" }],
      [
        "v2 wy: meta songId",
        v2({ source: "wy" }, { songId: 777, picUrl: "HTTPS://p/a.jpg", qualitys: [{ type: "128k" }] }),
        {
          platform: "wy",
          id: "777",
          artwork: "HTTPS://p/a.jpg",
          img: "HTTPS://p/a.jpg",
          album: "专",
          types: [{ type: "128k" }],
        },
      ],
      [
        "v2 tx: songId of meta.id",
        v2({ source: "tx" }, { songId: "mid", id: 55, albumMid: "am" }),
        { platform: "tx", id: "mid", songId: 55, albumMid: "am" },
      ],
      ["v2 kg with an empty hash: skipped", v2({ source: "kg" }, { songId: "1", hash: " " }), null],
      ["unsupported source", v1({ source: "local", songmid: "1" }), null],
      ["no name", v1({ source: "kw", songmid: "1", name: "  " }), null],
      ["v2 without meta", { source: "wy", name: "x" }, null],
      ["artwork not http", v1({ source: "kw", songmid: "1", img: "file:///etc/passwd" }), { artwork: null, img: null }],
    ];
    for (const [label, entry, expected] of cases) {
      const version = label.startsWith("v2") ? "playListPart_v2" : "playListPart";
      const [list] = await parseLxPlaylistFile(file({ type: version, data: { name: " 列表 ", list: [entry] } }));
      expect(list.name, label).toBe("列表");
      if (expected === null) {
        expect(list, label).toMatchObject({ musicItems: [], skipped: 1 });
      } else {
        expect(list.skipped, label).toBe(0);
        expect(list.musicItems[0], label).toMatchObject({ title: "歌", typeUrl: {}, ...expected });
      }
    }
  });

  it("full documents give every list; gzip gives the same; duplicates in one list are skipped", async () => {
    const doc = {
      type: "playList_v2",
      data: [
        {
          name: "一",
          list: [
            v2({ source: "wy" }, { songId: 1 }),
            v2({ source: "wy" }, { songId: "1" }),
            v2({ source: "kw" }, { songId: 1 }),
          ],
        },
        { list: [] },
      ],
    };
    const plain = await parseLxPlaylistFile(file(doc));
    expect(plain.map((l) => [l.name, l.musicItems.map((m) => `${m.platform}:${m.id}`), l.skipped])).toEqual([
      ["一", ["wy:1", "kw:1"], 1],
      ["", [], 0],
    ]);
    expect(await parseLxPlaylistFile(gz(doc))).toEqual(plain);
  });

  it("durations: minutes and two-digit seconds, optionally hours", () => {
    expect(
      [
        ["3:30", 210],
        ["1:02:03", 3723],
        ["3:75", null],
        ["03:5", null],
        ["", null],
        [200, null],
      ].map(([v]) => lxDuration(v)),
    ).toEqual([210, 3723, null, null, null, null]);
  });

  it("refuses too large files before reading, gzip bombs while decompressing, and other documents", async () => {
    // Over the default limit by its size alone: a read of it would throw something else.
    const unread = () => {
      throw new Error("read");
    };
    const big = Object.assign(new Blob([]), { slice: unread, text: unread, arrayBuffer: unread, stream: unread });
    Object.defineProperty(big, "size", { value: LX_MAX_BYTES + 1 });
    await expect(parseLxPlaylistFile(big)).rejects.toBeInstanceOf(RangeError);
    // Under a 256 KiB limit: a few KiB of gzip that would become 4 MiB.
    const limit = 256 * 1024;
    const bomb = new Blob([gzipSync(Buffer.alloc(16 * limit, 0x20))]);
    expect(bomb.size).toBeLessThan(limit);
    await expect(parseLxPlaylistFile(bomb, limit)).rejects.toBeInstanceOf(RangeError);
    const refusals: Array<[string, Blob, RegExp]> = [
      ["not JSON", new Blob(["not json {"]), new RegExp(INVALID_LX_PLAYLIST)],
      [
        "a settings export",
        file({ type: "setting", data: { "common.theme": "dark" } }),
        new RegExp(INVALID_LX_PLAYLIST),
      ],
      ["an unknown type", file({ type: "playList_v9", data: [] }), new RegExp(INVALID_LX_PLAYLIST)],
      ["a full type whose data is no list", file({ type: "playList", data: {} }), new RegExp(INVALID_LX_PLAYLIST)],
      [
        "a list without songs array",
        file({ type: "playListPart", data: { name: "x" } }),
        new RegExp(INVALID_LX_PLAYLIST),
      ],
      ["an array document", file([1]), new RegExp(INVALID_LX_PLAYLIST)],
    ];
    for (const [label, blob, error] of refusals) {
      const failure = await parseLxPlaylistFile(blob).then(
        () => null,
        (e: Error) => e,
      );
      expect(failure, label).not.toBeInstanceOf(RangeError);
      expect(String(failure), label).toMatch(error);
    }
  });

  it("calls a text nested deeper than the parser goes no playlist, not a file too large", async () => {
    // JavaScriptCore's parser gives up on such nesting with a RangeError of its own.
    const parse = vi.spyOn(JSON, "parse").mockImplementation(() => {
      throw new RangeError("Maximum call stack size exceeded.");
    });
    try {
      const deep = new Blob([`{"type":"playListPart","data":${"[".repeat(10_000)}${"]".repeat(10_000)}}`]);
      const failure = await parseLxPlaylistFile(deep).then(
        () => null,
        (e: Error) => e,
      );
      expect(failure).not.toBeInstanceOf(RangeError);
      expect(String(failure)).toMatch(INVALID_LX_PLAYLIST);
    } finally {
      parse.mockRestore();
    }
  });
});
