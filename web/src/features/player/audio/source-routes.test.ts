import { describe, expect, it } from "vitest";
import {
  buildHeaders,
  chooseHlsRoute,
  describeError,
  diagnosticSourceOf,
  extractBasicAuth,
  isHls,
} from "./source-routes";

describe("source routes", () => {
  it.each([
    {
      url: "https://user%20name:pa%20ss@media.example/a.mp3?x=1",
      clean: "https://media.example/a.mp3?x=1",
      auth: `Basic ${Buffer.from("user name:pa ss").toString("base64")}`,
    },
    {
      url: "https://u@h.example/a",
      clean: "https://h.example/a",
      auth: `Basic ${Buffer.from("u:").toString("base64")}`,
    },
    { url: "https://h.example/a", clean: "https://h.example/a", auth: null },
    { url: "not a url", clean: "not a url", auth: null },
  ])("extractBasicAuth($url)", ({ url, clean, auth }) => {
    expect(extractBasicAuth(url)).toEqual({ url: clean, authorization: auth });
  });

  it("builds headers from the source, its user agent and the Basic header", () => {
    expect(buildHeaders({ url: "x" })).toBeNull();
    expect(buildHeaders({ url: "x", headers: { Referer: "r" }, userAgent: "UA" }, "Basic eA==")).toEqual({
      Referer: "r",
      "User-Agent": "UA",
      Authorization: "Basic eA==",
    });
  });

  it.each([
    [{ url: "https://h/a/index.M3U8?t=1" }, true],
    [{ url: "https://h/a.mp3", isHls: true }, true],
    [{ url: "https://h/a.mp3?u=x.m3u8" }, false],
    [{ url: "bad .m3u8 text" }, true],
  ])("isHls(%j) = %s", (media, expected) => {
    expect(isHls(media)).toBe(expected);
  });

  it.each([
    { hlsSupported: true, hasHeaders: true, native: false, route: "mse" },
    { hlsSupported: false, hasHeaders: true, native: true, route: "unsupported" },
    { hlsSupported: false, hasHeaders: false, native: true, route: "native" },
    { hlsSupported: false, hasHeaders: false, native: false, route: "unsupported" },
  ])("chooseHlsRoute %j", ({ hlsSupported, hasHeaders, native, route }) => {
    const canPlayType = (type: string) => (native && type === "application/x-mpegURL" ? "maybe" : "");
    expect(chooseHlsRoute({ hlsSupported, hasHeaders, canPlayType })).toBe(route);
  });

  it.each([
    ["https://a.example:8443/x", { protocol: "https:", host: "a.example:8443" }],
    ["blob:qirvo://localhost/1", { protocol: "blob:" }],
    ["::", { protocol: "unknown" }],
    ["", null],
  ])("diagnosticSourceOf(%s)", (url, expected) => {
    expect(diagnosticSourceOf(url)).toEqual(expected);
  });

  it.each([
    [new Error("Request timed out"), { category: "timeout", name: "Error" }],
    [
      { message: "网络连接失败", code: 2 },
      { category: "network", code: 2 },
    ],
    [{ message: "无可用音源" }, { category: "empty-source" }],
    [
      { type: "networkError", details: "manifestLoadError", fatal: true, response: { code: 404 } },
      { category: "unknown", type: "networkError", details: "manifestLoadError", fatal: true, status: 404 },
    ],
    [{ kind: "has spaces not allowed", name: "x".repeat(81) }, { category: "unknown" }],
  ])("describeError(%j)", (value, expected) => {
    expect(describeError(value)).toEqual(expected);
  });
});
