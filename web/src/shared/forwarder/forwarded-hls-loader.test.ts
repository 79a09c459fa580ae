import { describe, expect, it, vi } from "vitest";
import type { HlsConfig, LoaderCallbacks, LoaderContext } from "hls.js";
import { forwardedHlsLoader, type LoaderClass } from "./forwarded-hls-loader";

/** A default loader stand-in: answers every load at once with the headers it is given. */
function fakeBase(headers: Record<string, string>) {
  const loaded: string[] = [];
  class Base {
    stats = { loaded: 0 };
    load(context: LoaderContext, _config: unknown, callbacks: LoaderCallbacks<LoaderContext>) {
      loaded.push(context.url);
      const xhr = { getResponseHeader: (name: string) => headers[name.toLowerCase()] ?? null };
      callbacks.onSuccess({ url: context.url, data: "#EXTM3U" }, this.stats as never, context, xhr as never);
    }
    abort() {}
    destroy() {}
  }
  return { Base: Base as unknown as LoaderClass, loaded };
}

const forward = (url: string) =>
  url.startsWith("https://") ? `http://127.0.0.1:9/?url=${encodeURIComponent(url)}&publicOnly=1` : null;

function load(Base: LoaderClass, url: string) {
  const Loader = forwardedHlsLoader(Base, forward);
  const context = { url, responseType: "text" } as LoaderContext;
  const callbacks = { onSuccess: vi.fn(), onError: vi.fn(), onTimeout: vi.fn() };
  new Loader({} as HlsConfig).load(context, {} as never, callbacks as never);
  return { context, callbacks };
}

describe("forwardedHlsLoader", () => {
  it("loads through the forwarder and reports the address the forwarder finally fetched", () => {
    const { Base, loaded } = fakeBase({ "x-final-url": "https://cdn.example/b/live.m3u8" });
    const { context, callbacks } = load(Base, "https://radio.example/a/live.m3u8");
    expect(loaded).toEqual([forward("https://radio.example/a/live.m3u8")]);
    const [response, , reportedContext] = callbacks.onSuccess.mock.calls[0];
    expect(response.url).toBe("https://cdn.example/b/live.m3u8");
    expect(reportedContext).toBe(context);
  });

  it("without the header it reports the station's address, never the forwarder's", () => {
    const { Base } = fakeBase({});
    const { callbacks } = load(Base, "https://radio.example/a/live.m3u8");
    expect(callbacks.onSuccess.mock.calls[0][0].url).toBe("https://radio.example/a/live.m3u8");
  });

  it("a target the mapping refuses fails with code 0 and is not fetched", async () => {
    const { Base, loaded } = fakeBase({});
    const { callbacks, context } = load(Base, "http://10.0.0.1/seg.ts");
    await Promise.resolve();
    expect(loaded).toEqual([]);
    expect(callbacks.onError).toHaveBeenCalledWith({ code: 0, text: "Blocked radio resource" }, context, null, {
      loaded: 0,
    });
  });
});
