// The adapters' shaping of catalogue cards, chart groups and tags from a
// script's delegate: texts stay texts, numbers finite, pictures public http(s).
import { describe, expect, it } from "vitest";
import { isPublicPicture, methodAdapters } from "./method-adapters";

const ctx = { platform: "测试", builtin: false };

describe("catalogue shapes", () => {
  it.each([
    ["https://p.example.org/a.jpg", true],
    ["http://203.0.113.5/a.jpg", true],
    ["http://127.0.0.1:8080/a.jpg", false],
    ["http://localhost/a.jpg", false],
    ["http://10.1.2.3/a.jpg", false],
    ["http://192.168.1.1/a.jpg", false],
    ["http://169.254.169.254/latest", false],
    ["http://[::1]/a.jpg", false],
    ["http://[fd00::1]/a.jpg", false],
    ["http://[::ffff:127.0.0.1]/a.jpg", false],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    [42, false],
  ])("picture %s is shown: %s", (value, shown) => {
    expect(isPublicPicture(value)).toBe(shown);
  });

  it("cards of charts, tag sheets, searches and artist albums keep only well-typed fields", () => {
    const card = {
      id: 7,
      title: { x: 1 },
      artwork: "http://127.0.0.1/x.png",
      worksNum: Infinity,
      playCount: 5,
      artist: "甲",
      $secret: 1,
    };
    const shaped = { id: "7", platform: "测试", playCount: 5, artist: "甲" };
    expect(methodAdapters.getTopLists.afterCall([{ title: 3, data: [card, "junk"] }, "junk"], [], ctx)).toEqual([
      { title: "", data: [shaped] },
    ]);
    expect(methodAdapters.getRecommendSheetsByTag.afterCall({ isEnd: false, data: [card] }, [], ctx)).toEqual({
      isEnd: false,
      data: [shaped],
    });
    expect(methodAdapters.search.afterCall({ data: [card] }, ["q", 1, "album"], ctx)).toEqual({
      isEnd: true,
      data: [shaped],
    });
    expect(
      methodAdapters.getArtistWorks.afterCall(
        { data: [{ ...card, avatar: "https://p.example.org/a.png" }] },
        [{}, 1, "album"],
        ctx,
      ),
    ).toEqual({
      isEnd: true,
      data: [{ ...shaped, avatar: "https://p.example.org/a.png" }],
    });
    // Songs stay songs: their own rules, and a local artwork is dropped.
    expect(
      methodAdapters.search.afterCall(
        { data: [{ id: 1, title: "t", artwork: "http://10.0.0.1/a.jpg" }] },
        ["q", 1, "music"],
        ctx,
      ),
    ).toEqual({
      isEnd: true,
      data: [{ id: "1", title: "t", platform: "测试" }],
    });
    expect(
      methodAdapters.getMusicSheetInfo.afterCall(
        { sheetItem: { artwork: "http://[::1]/a", title: "新" }, musicList: [] },
        [{ id: "s", artwork: "https://p.example.org/old.jpg" }, 1],
        ctx,
      ),
    ).toMatchObject({
      sheetItem: { id: "s", title: "新", artwork: "https://p.example.org/old.jpg" },
    });
  });

  it("tag lists: texts for ids and titles, groups with a text title", () => {
    const answer = {
      pinned: [{ id: 3, title: "流行" }, null],
      data: [{ title: "风格", data: [{ id: "a", title: 5 }] }, "junk"],
    };
    expect(methodAdapters.getRecommendSheetTags.afterCall(answer, [], ctx)).toEqual({
      pinned: [{ id: "3", title: "流行", platform: "" }],
      data: [{ title: "风格", data: [{ id: "a", title: "", platform: "" }] }],
    });
    expect(methodAdapters.getRecommendSheetTags.afterCall(null, [], ctx)).toEqual({ data: [] });
  });
});
