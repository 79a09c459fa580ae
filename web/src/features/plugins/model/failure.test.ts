import { describe, expect, it } from "vitest";
import { classifyFailure, LxRuntimeError, normalizeFailure, normalizeMethod, validateUpdateNotice } from "./failure";
import { MESSAGE_LIMITS, parseWorkerMessage } from "./protocol";

describe("failure rules", () => {
  it.each([
    [new LxRuntimeError({ code: "http-status", status: 503 }), { code: "http-status", status: 503 }],
    ["cancelled", { code: "cancelled" }],
    [new Error("Request failed: HTTP 404 Not Found"), { code: "http-status", status: 404 }],
    [new Error("XHTTP 404"), { code: "script-error" }],
    [new Error("socket timed out"), { code: "timeout" }],
    ["请求超时", { code: "timeout" }],
    [new Error("certificate has expired"), { code: "tls" }],
    [new Error("Unexpected token < in JSON"), { code: "invalid-response" }],
    [new Error("Failed: connection reset"), { code: "network" }],
    [new Error("connectionless"), { code: "script-error" }],
    [{ message: 42 }, { code: "script-error" }],
  ])("classifies %s", (error, failure) => {
    expect(classifyFailure(error)).toEqual(failure);
  });

  it("keeps only valid fields and codes", () => {
    expect(normalizeFailure({ code: "http-status", status: 700, content: "html" })).toEqual({
      code: "http-status",
      content: "html",
    });
    expect(normalizeFailure({ code: "nope" })).toBeUndefined();
    expect(classifyFailure(new LxRuntimeError({ code: "bogus" } as never), "network")).toEqual({ code: "network" });
  });

  it.each([
    [undefined, "GET"],
    ["post", "POST"],
    ["query", "QUERY"],
    ["PROPFIND", "PROPFIND"],
    ["bad method", null],
    ["", null],
  ])("method %s", (method, expected) => {
    if (expected === null) expect(() => normalizeMethod(method)).toThrow(LxRuntimeError);
    else expect(normalizeMethod(method)).toBe(expected);
  });

  it("update notices need a log and keep only safe http(s) addresses", () => {
    expect(validateUpdateNotice({ log: " " })).toBeUndefined();
    expect(validateUpdateNotice({ log: "x".repeat(2000), updateUrl: "https://u:p@h/x" })).toEqual({
      log: "x".repeat(1024),
    });
    expect(validateUpdateNotice({ log: "新", updateUrl: "file:///etc/passwd" })).toEqual({ log: "新" });
  });
});

describe("worker message checks", () => {
  const delegate = { platform: "p", supportedMethod: ["getMediaSource"] };
  it.each([
    [
      "a request id of 17 digits",
      { type: "host_request", reqId: "req_" + "1".repeat(17), payload: { url: "https://a/" } },
    ],
    ["a call id of another form", { type: "call_success", id: "x_1", result: 1 }],
    [
      "too many delegates",
      { type: "init_success", id: "init_1", delegates: Array(MESSAGE_LIMITS.delegates + 1).fill(delegate) },
    ],
    ["a delegate without methods", { type: "init_success", id: "init_1", delegates: [{ platform: "p" }] }],
    ["an unknown type", { type: "eval", code: "x" }],
    ["a prototype trick", Object.create({ type: "call_success", id: "call_1" })],
  ])("drops %s", (_name, message) => {
    expect(parseWorkerMessage(message)).toBeUndefined();
  });

  it("turns a malformed request payload into one the host refuses, and keeps good ones", () => {
    expect(
      parseWorkerMessage({
        type: "host_request",
        reqId: "req_1",
        payload: { url: "https://a/", body: "x", form: { a: 1 } },
      }),
    ).toEqual({
      type: "host_request",
      reqId: "req_1",
      id: undefined,
      payload: { url: "" },
    });
    expect(
      parseWorkerMessage({
        type: "host_request",
        reqId: "req_2",
        id: "call_3",
        payload: { url: "https://a/", headers: { a: 1 } },
      }),
    ).toEqual({
      type: "host_request",
      reqId: "req_2",
      id: "call_3",
      payload: { url: "https://a/", headers: { a: "1" } },
    });
  });
});
