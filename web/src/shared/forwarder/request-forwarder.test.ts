// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildForwarderUrl, createRequestForwarderService } from "./request-forwarder-service";
import { installFakeShell, removeFakeShell, settle } from "../testing/fake-shell";

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("buildForwarderUrl", () => {
  it.each([
    [
      { url: "https://a.example/x.mp3?q=1&r=é" },
      "url=https%3A%2F%2Fa.example%2Fx.mp3%3Fq%3D1%26r%3D%C3%A9&token=T%2B%2F",
    ],
    [{ url: "u", headers: {} }, "url=u&token=T%2B%2F"],
    [
      { url: "u", headers: { Referer: "https://r.example/" }, publicOnly: true, diagnosticId: "d1" },
      "url=u&headers=%7B%22Referer%22%3A%22https%3A%2F%2Fr.example%2F%22%7D&publicOnly=1&diagnosticId=d1&token=T%2B%2F",
    ],
    [{ url: "u", publicOnly: false, diagnosticId: "" }, "url=u&token=T%2B%2F"],
    [
      { file: "/音乐/a b+c.flac", diagnosticId: "d1" },
      "file=%2F%E9%9F%B3%E4%B9%90%2Fa+b%2Bc.flac&diagnosticId=d1&token=T%2B%2F",
    ],
  ])("%j", (fields, query) => {
    expect(buildForwarderUrl({ port: 41234, token: "T+/", ...fields })).toBe("http://127.0.0.1:41234/?" + query);
  });

  it("round-trips through a URL parser", () => {
    const url = new URL(buildForwarderUrl({ port: 1, token: "a b&c", url: "x", headers: { "User-Agent": "歌 & co" } }));
    expect(Object.fromEntries(url.searchParams)).toEqual({
      url: "x",
      headers: '{"User-Agent":"歌 & co"}',
      token: "a b&c",
    });
  });
});

describe("@infra/request-forwarder", () => {
  it("asks for the token once, and again only after a failure", async () => {
    const shell = installFakeShell();
    let answers: unknown[] = ["", "tok"];
    shell.commands.set("forwarder_get_token", () => answers.shift());
    const service = createRequestForwarderService();
    expect(await service.getToken()).toBeNull();
    await settle();
    expect(await service.getToken()).toBe("tok");
    expect(await service.getToken()).toBe("tok");
    expect(shell.calls.filter((c) => c.cmd === "forwarder_get_token")).toHaveLength(2);
    answers = [];
  });

  it("gives null for the port until bound, then hears the announced port", async () => {
    const shell = installFakeShell();
    shell.commands.set("forwarder_get_port", () => null);
    const service = createRequestForwarderService();
    expect(await service.getPort()).toBeNull();
    const ports: number[] = [];
    const stop = service.onPortChanged((p) => ports.push(p));
    await settle();
    await shell.emit("forwarder-port-changed", 40123);
    await settle();
    stop();
    await shell.emit("forwarder-port-changed", 1);
    await settle();
    expect(ports).toEqual([40123]);
  });
});
