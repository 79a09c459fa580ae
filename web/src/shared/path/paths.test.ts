// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import {
  basename,
  dirname,
  extname,
  fileStem,
  fileUrlToPath,
  isAbsolutePath,
  joinPath,
  pathCompareKey,
  pathToAssetUrl,
  pathToFileUrl,
} from "./paths";

function mode(platform: "win32" | "linux"): void {
  window.globalContext.platform = platform;
}

afterEach(() => mode("linux"));

describe.each(["win32", "linux"] as const)("path routines in %s mode", (platform) => {
  const win = platform === "win32";
  const cases = win
    ? {
        join: [
          ["C:\\Music\\", "a.mp3", "C:\\Music\\a.mp3"],
          ["C:\\Music/", "a.mp3", "C:\\Music\\a.mp3"],
          ["", "a.mp3", "a.mp3"],
          ["C:\\Music", "\\a.mp3", "C:\\Music\\\\a.mp3"],
        ],
        dir: [
          ["C:\\Music\\a.mp3", "C:\\Music"],
          ["C:\\a.mp3", "C:\\"],
          ["C:/a.mp3", "C:/"],
          ["/a.mp3", "/"],
          ["a.mp3", ""],
          ["\\a.mp3", ""],
          ["D:\\x/y\\z.flac", "D:\\x/y"],
        ],
        base: [
          ["C:\\Music\\", ""],
          ["C:\\x\\Song.Name.MP3", "Song.Name.MP3"],
          ["C:\\x/y", "y"],
        ],
        abs: [
          ["C:\\a", true],
          ["c:/a", true],
          ["\\\\server\\share", true],
          ["//server/share", true],
          ["C:", false],
          ["C:a", false],
          ["\\a", false],
          ["\\\\\\a", false],
          ["a\\b", false],
        ],
        key: [
          ["C:\\Music\\", "c:/music"],
          ["c:/music", "c:/music"],
          ["C:\\", "c:"],
        ],
      }
    : {
        join: [
          ["/home/u/", "a.mp3", "/home/u/a.mp3"],
          ["/", "a.mp3", "/a.mp3"],
          ["", "a.mp3", "a.mp3"],
          ["/home/u", "/a.mp3", "/home/u//a.mp3"],
          // a backslash is an ordinary character here
          ["/home/u\\", "a.mp3", "/home/u\\/a.mp3"],
        ],
        dir: [
          ["/home/u/a.mp3", "/home/u"],
          ["/a.mp3", "/"],
          ["a.mp3", ""],
          ["/x/a\\b.mp3", "/x"],
        ],
        base: [
          ["/home/u/", ""],
          ["/x/Song.Name.MP3", "Song.Name.MP3"],
          ["/x/a\\b", "a\\b"],
        ],
        abs: [
          ["/home", true],
          ["home", false],
          ["C:\\a", false],
        ],
        key: [
          ["/home/u/", "/home/u"],
          ["///", "/"],
          ["/", "/"],
          ["", ""],
          ["rel/", "rel"],
        ],
      };

  it.each(cases.join)("joinPath(%j, %j) = %j", (base, name, expected) => {
    mode(platform);
    expect(joinPath(base as string, name as string)).toBe(expected);
  });
  it.each(cases.dir)("dirname(%j) = %j", (path, expected) => {
    mode(platform);
    expect(dirname(path as string)).toBe(expected);
  });
  it.each(cases.base)("basename(%j) = %j", (path, expected) => {
    mode(platform);
    expect(basename(path as string)).toBe(expected);
  });
  it.each(cases.abs)("isAbsolutePath(%j) = %s", (path, expected) => {
    mode(platform);
    expect(isAbsolutePath(path as string)).toBe(expected);
  });
  it.each(cases.key)("pathCompareKey(%j) = %j", (path, expected) => {
    mode(platform);
    expect(pathCompareKey(path as string)).toBe(expected);
  });

  it.each([
    ["x/Song.Name.MP3", "Song.Name", ".mp3"],
    ["x/.hidden", ".hidden", ".hidden"],
    ["x/.Hidden", ".Hidden", ".hidden"],
    ["x/name.", "name", "."],
    ["x/noext", "noext", ""],
  ])("fileStem / extname of %j", (path, stem, ext) => {
    mode(platform);
    expect(fileStem(path)).toBe(stem);
    expect(extname(path)).toBe(ext);
  });
});

describe("file URLs", () => {
  it.each([
    ["C:\\Music\\a b.mp3", "file:///C:/Music/a%20b.mp3", "C:\\Music\\a b.mp3"],
    ["\\\\server\\share\\a.mp3", "file://server/share/a.mp3", "\\\\server\\share\\a.mp3"],
    ["\\\\localhost\\share\\a.mp3", "file:////localhost/share/a.mp3", "\\\\localhost\\share\\a.mp3"],
    ["Music\\a.mp3", "file:///Music/a.mp3", "\\Music\\a.mp3"],
    ["C:\\歌\\#1?.mp3", "file:///C:/%E6%AD%8C/%231%3F.mp3", "C:\\歌\\#1?.mp3"],
  ])("Windows: %j -> %j -> %j", (path, url, back) => {
    mode("win32");
    expect(pathToFileUrl(path)).toBe(url);
    expect(fileUrlToPath(url)).toBe(back);
  });

  it.each([
    ["/home/u/a b.mp3", "file:///home/u/a%20b.mp3"],
    ["/home/u/#1?%.mp3", "file:///home/u/%231%3F%25.mp3"],
    ["rel/a.mp3", "file:///rel/a.mp3"],
  ])("POSIX: %j <-> %j", (path, url) => {
    mode("linux");
    expect(pathToFileUrl(path)).toBe(url);
    expect(fileUrlToPath(url)).toBe(path.startsWith("/") ? path : "/" + path);
  });

  it("answers plain paths unchanged and refuses what is not a local file URL", () => {
    mode("linux");
    expect(fileUrlToPath("/already/a/path")).toBe("/already/a/path");
    expect(fileUrlToPath("file://localhost/x")).toBe("/x");
    expect(() => fileUrlToPath("file://server")).toThrow("Invalid file URL");
    expect(() => fileUrlToPath("file://server/x")).toThrow("Non-local file URL");
    expect(() => fileUrlToPath("file:///bad%E0%A4")).toThrow(URIError);
  });

  it("builds asset addresses with the whole path as one component", () => {
    mode("linux");
    expect(pathToAssetUrl("/home/u/a b.png")).toBe("asset://localhost/%2Fhome%2Fu%2Fa%20b.png");
    mode("win32");
    expect(pathToAssetUrl("C:\\a.png")).toBe("http://asset.localhost/C%3A%5Ca.png");
  });
});
