import { describe, expect, it } from "vitest";
import type { RequestForwarderService } from "@/shared/forwarder/request-forwarder-service";
import { RequestForwarderClient } from "./request-forwarder-client";

/** The port service as the host drives it: a port known now or announced later. */
function portService(initial: number | null, token: string | null) {
  let announce: (port: number) => void = () => {};
  const service: RequestForwarderService = {
    getPort: async () => initial,
    getToken: async () => token,
    onPortChanged: (callback) => {
      announce = callback;
      return () => {};
    },
  };
  return { service, announce: (port: number) => announce(port) };
}

const client = (port: number | null, token: string | null = "tok/+1", assetOrigin = "http://asset.localhost") => {
  const { service, announce } = portService(port, token);
  return { forwarder: new RequestForwarderClient({ service, assetOrigin: () => assetOrigin }), announce };
};

describe("forwarder addresses", () => {
  it("keeps the address while no port is known and rewrites once it is announced", async () => {
    const { forwarder, announce } = client(null);
    await forwarder.setup();
    expect(forwarder.buildProxyUrl("https://m.example/a.mp3", { Referer: "r" })).toBe("https://m.example/a.mp3");
    const ready = forwarder.whenReady();
    announce(4321);
    await ready;
    expect(forwarder.buildProxyUrl("https://m.example/a.mp3", {})).toBe(
      "http://127.0.0.1:4321/?url=https%3A%2F%2Fm.example%2Fa.mp3&token=tok%2F%2B1",
    );
  });

  it("puts url, headers, publicOnly, diagnosticId and the token in that order", async () => {
    const { forwarder } = client(9000);
    await forwarder.setup();
    const built = new URL(forwarder.buildProxyUrl("http://m.example/x?a=1&b=2", { Cookie: "k=v" }, true, "s-1:2"));
    expect([...built.searchParams.keys()]).toEqual(["url", "headers", "publicOnly", "diagnosticId", "token"]);
    expect(built.searchParams.get("url")).toBe("http://m.example/x?a=1&b=2");
    expect(JSON.parse(built.searchParams.get("headers")!)).toEqual({ Cookie: "k=v" });
    expect(built.searchParams.get("token")).toBe("tok/+1");
  });

  it.each([
    "blob:qirvo://localhost/abc",
    "data:audio/mpeg;base64,AAAA",
    "http://asset.localhost/%2Fm%2Fa.mp3",
    "asset://localhost/%2Fa.mp3",
    "::",
  ])("never forwards %s", async (url) => {
    const { forwarder } = client(9000);
    await forwarder.setup();
    expect(forwarder.buildProxyUrl(url, { Referer: "r" })).toBe(url);
  });

  it("without the host's token the forwarder is not ready", async () => {
    const { forwarder } = client(9000, null);
    await forwarder.setup();
    expect(forwarder.isReady()).toBe(false);
    expect(forwarder.buildProxyUrl("https://m.example/a.mp3", null)).toBe("https://m.example/a.mp3");
  });
});
