import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HttpResponse } from "@/shared/infra/command-records";
import { RadioHttpError, canCache, createRadioJsonRequest, type RadioTransport } from "./radio-request";

function shell(answer: () => Promise<HttpResponse | null>): RadioTransport {
  return { inShell: () => true, invoke: vi.fn(answer), fetch: vi.fn() as unknown as typeof fetch };
}

function later<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("requestRadioJson in the shell", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("parses the body and reads the cache headers", async () => {
    const request = createRadioJsonRequest(
      shell(async () => ({ statusCode: 200, headers: { pragma: "no-cache" }, body: '{"a":1}' })),
    );
    await expect(request("https://x/json/servers", { timeoutMs: 1000 })).resolves.toEqual({
      data: { a: 1 },
      canCache: false,
    });
  });

  it.each([
    ["a status outside 2xx", { statusCode: 301, headers: {}, body: "" }, "电台接口返回 HTTP 301"],
    ["no answer (outside a host)", null, "电台接口响应无效"],
    ["a body that is not text", { statusCode: 200, headers: {}, body: 5 }, "电台接口响应无效"],
    ["invalid JSON", { statusCode: 200, headers: {}, body: "{" }, "JSON"],
  ])("%s fails", async (_, answer, text) => {
    const request = createRadioJsonRequest(shell(async () => answer as HttpResponse | null));
    await expect(request("u", { timeoutMs: 1000 })).rejects.toThrow(text);
  });

  it("a 404 carries its status", async () => {
    const request = createRadioJsonRequest(shell(async () => ({ statusCode: 404, headers: {}, body: "" })));
    const error = await request("u", { timeoutMs: 1000 }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RadioHttpError);
    expect((error as RadioHttpError).statusCode).toBe(404);
  });

  it("the timer, the caller's abort and the answer race: the first decides", async () => {
    const slow = later<HttpResponse | null>();
    const request = createRadioJsonRequest(shell(() => slow.promise));

    const timed = request("u", { timeoutMs: 500 });
    const timedOut = expect(timed).rejects.toMatchObject({ name: "TimeoutError", message: "电台请求超时" });
    await vi.advanceTimersByTimeAsync(500);
    await timedOut;

    const caller = new AbortController();
    const cancelled = request("u", { timeoutMs: 500, signal: caller.signal });
    caller.abort(new Error("left the page"));
    await expect(cancelled).rejects.toThrow("left the page");

    // An answer that comes after the abort changes nothing; one before the timer wins.
    slow.resolve({ statusCode: 200, headers: {}, body: "[1]" });
    await expect(request("u", { timeoutMs: 500 })).resolves.toEqual({ data: [1], canCache: true });
    expect(vi.getTimerCount()).toBe(0);

    const gone = new AbortController();
    gone.abort(new Error("already"));
    await expect(request("u", { timeoutMs: 500, signal: gone.signal })).rejects.toThrow("already");
  });
});

describe("requestRadioJson outside the shell", () => {
  const stream = (chunks: Uint8Array[]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(chunk);
        controller.close();
      },
    });
  function browser(response: Response): { transport: RadioTransport; init: () => RequestInit } {
    const fetcher = vi.fn(async (_url: string, _init: RequestInit) => response);
    return {
      transport: { inShell: () => false, invoke: vi.fn(), fetch: fetcher as unknown as typeof fetch },
      init: () => fetcher.mock.calls[0][1],
    };
  }

  it("needs the caller's leave, then fetches without credentials, cache or redirects", async () => {
    const { transport, init } = browser(new Response(stream([new TextEncoder().encode('{"ok":true}')])));
    const request = createRadioJsonRequest(transport);
    await expect(request("https://x/json/servers", { timeoutMs: 1000 })).rejects.toThrow("国内电台需要桌面网络服务");
    await expect(request("https://x/json/servers", { timeoutMs: 1000, browser: true })).resolves.toEqual({
      data: { ok: true },
      canCache: true,
    });
    expect(init()).toMatchObject({ credentials: "omit", redirect: "error", cache: "no-store" });
  });

  it.each([
    ["one byte past 1 MiB", [new Uint8Array(1024 * 1024), new Uint8Array(1)], "电台响应超出容量"],
    ["bytes that are not UTF-8", [Uint8Array.of(0x22, 0xff, 0x22)], "encod|decod"],
  ])("%s fails", async (_, chunks, text) => {
    const request = createRadioJsonRequest(browser(new Response(stream(chunks))).transport);
    await expect(request("u", { timeoutMs: 1000, browser: true })).rejects.toThrow(new RegExp(text, "i"));
  });

  it("a status that is not ok is an HTTP error; no body is an empty answer", async () => {
    const request = createRadioJsonRequest(browser(new Response("x", { status: 503 })).transport);
    await expect(request("u", { timeoutMs: 1000, browser: true })).rejects.toThrow("电台接口返回 HTTP 503");
    const empty = createRadioJsonRequest(browser(new Response(null, { status: 200 })).transport);
    await expect(empty("u", { timeoutMs: 1000, browser: true })).rejects.toThrow("电台响应为空");
  });
});

describe("canCache", () => {
  it.each([
    [{ "cache-control": "max-age=0, no-store" }, false],
    [{ pragma: "no-cache" }, false],
    [{ "Cache-Control": "public, max-age=300" }, true],
    [{ "cache-control": "Must-Revalidate" }, false],
    [{ "cache-control": ' no-cache="set-cookie"' }, false],
    [{ pragma: "no-store" }, true],
    [{ "x-cache-control": "no-store" }, true],
    [{}, true],
  ])("%j → %s", (headers, expected) => {
    expect(canCache(headers)).toBe(expected);
  });
});
