// The worker host against a scripted worker end (the real worker runs in
// sandbox.test.ts): relay limits, deadlines, cancellation, diagnostics and
// the liveness check. Timers are fake.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LxWorkerLink } from "../worker/sandbox-frame";
import { MESSAGE_LIMITS } from "../model/protocol";
import {
  HOST_REQUEST_LIMIT,
  LIVENESS_TIMEOUT_MS,
  LxWorkerHost,
  overBudget,
  type LivenessLimits,
  type PluginDiagnostic,
  type RelayCommands,
} from "./lx-worker-host";

function setup(
  relayAnswer: (args: { url: string }) => Promise<unknown> = () => new Promise(() => {}),
  liveness?: Partial<LivenessLimits>,
) {
  const posted: Array<Record<string, unknown>> = [];
  // Each start gives a new link; `link` is the latest, `links` all of them.
  const links: LxWorkerLink[] = [];
  const newLink = (): LxWorkerLink => {
    const made: LxWorkerLink = {
      post: (m) => posted.push(m as Record<string, unknown>),
      onMessage: () => {},
      onError: () => {},
      terminate: vi.fn(),
    };
    links.push(made);
    return made;
  };
  const relayCalls: Array<{ url: string; requestId: string; options: Record<string, unknown>; publicOnly: boolean }> =
    [];
  const cancelled: string[] = [];
  const relay: RelayCommands = {
    available: () => true,
    httpRequest: (args) => (relayCalls.push(args), relayAnswer(args)),
    cancelHttpRequest: async (id) => void cancelled.push(id),
  };
  const diagnostics: PluginDiagnostic[] = [];
  const host = new LxWorkerHost({
    start: newLink,
    relay,
    hooks: { onDiagnostic: (d) => diagnostics.push(d) },
    liveness,
  });
  const fromWorker = (m: unknown) => links.at(-1)!.onMessage(m);
  const oldWorker = (m: unknown) => links[0].onMessage(m);
  const responses = () => posted.filter((m) => m.type === "host_response");
  return {
    host,
    posted,
    get link() {
      return links.at(-1)!;
    },
    get starts() {
      return links.length;
    },
    relayCalls,
    cancelled,
    diagnostics,
    fromWorker,
    oldWorker,
    responses,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("worker host", () => {
  it("relays with publicOnly and the call's remaining time; answers bytes as bytes; cancels with the call", async () => {
    const t = setup((args) =>
      args.url === "https://slow/"
        ? new Promise(() => {})
        : Promise.resolve({ statusCode: 200, headers: { a: "1" }, body: "", bytes: [1, 2] }),
    );
    const call = t.host.callMethod("p", "getMediaSource", [], 5_000);
    const id = t.posted[0].id as string;
    t.fromWorker({ type: "host_request", reqId: "req_1", id, payload: { url: "https://x/", responseType: "json" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.relayCalls[0]).toMatchObject({
      url: "https://x/",
      publicOnly: true,
      options: { method: "GET", timeout: 5_000 },
    });
    expect(t.responses()[0]).toEqual({
      type: "host_response",
      reqId: "req_1",
      result: { status: 200, headers: { a: "1" }, data: new Uint8Array([1, 2]) },
    });
    t.fromWorker({ type: "host_request", reqId: "req_2", id, payload: { url: "https://slow/" } });
    const outcome = call.catch((e) => e.failure);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await outcome).toEqual({ code: "timeout" });
    expect(t.cancelled).toEqual([t.relayCalls[1].requestId]);
    expect(t.posted.some((m) => m.type === "cancel_call" && m.id === id)).toBe(true);
  });

  it("refuses requests without relaying: gone call, passed deadline, no url, and the 33rd at once", async () => {
    const t = setup();
    t.fromWorker({ type: "host_request", reqId: "req_1", id: "call_99", payload: { url: "https://x/" } });
    t.fromWorker({ type: "host_request", reqId: "req_2", payload: { url: 5 } });
    for (let i = 0; i < HOST_REQUEST_LIMIT + 1; i += 1)
      t.fromWorker({ type: "host_request", reqId: "req_" + (10 + i), payload: { url: "https://x/" } });
    t.fromWorker({ type: "host_request", reqId: "req_" + "9".repeat(17), payload: { url: "https://x/" } });
    expect(t.responses().map((r) => r.error)).toEqual([
      { code: "cancelled" },
      { code: "invalid-request" },
      { code: "request-limit" },
    ]);
    expect(t.relayCalls).toHaveLength(HOST_REQUEST_LIMIT);
  });

  it("ignores forged answers, passes the 48 first diagnostics a minute, keeps one update notice", async () => {
    const t = setup();
    const alerts = vi.fn();
    const call = t.host.callMethod("p", "search", []);
    t.fromWorker({ type: "call_success", id: "call_42", result: "forged" });
    t.fromWorker({ type: "call_error", id: t.posted[0].id, failure: { code: "http-status", status: 404 }, error: "x" });
    await expect(call).rejects.toMatchObject({ failure: { code: "http-status", status: 404 }, message: "http-status" });
    for (let i = 0; i < 60; i += 1) t.fromWorker({ type: "script_console", level: "warn" });
    expect(t.diagnostics).toHaveLength(48);
    vi.advanceTimersByTime(60_000);
    t.fromWorker({ type: "callback_diagnostic", stage: "timer" });
    expect(t.diagnostics.at(-1)).toEqual({
      event: "callback-failed",
      level: "warn",
      failure: { code: "script-callback" },
    });
    (t.host as unknown as { hooks: { onUpdateAlert: () => void } }).hooks.onUpdateAlert = alerts;
    t.fromWorker({ type: "update_alert", notice: { log: "一" } });
    t.fromWorker({ type: "update_alert", notice: { log: "二" } });
    expect(t.host.takeUpdateAlert()).toEqual({ log: "一" });
    expect(t.host.takeUpdateAlert()).toBeUndefined();
    expect(alerts).toHaveBeenCalledTimes(1);
  });

  it("ends a worker that does not answer a ping after a call timed out (a script spinning the CPU)", async () => {
    const t = setup();
    const call = t.host.callMethod("p", "getMediaSource", [], 1_000).catch((e) => e.failure);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await call).toEqual({ code: "timeout" });
    expect(t.posted.some((m) => m.type === "ping")).toBe(true);
    await vi.advanceTimersByTimeAsync(LIVENESS_TIMEOUT_MS);
    expect(t.host.isRunning).toBe(false);
    expect(t.link.terminate).toHaveBeenCalled();
    expect(t.diagnostics).toContainEqual({
      event: "worker-unresponsive",
      level: "error",
      failure: { code: "worker-unavailable" },
    });

    const alive = setup();
    const again = alive.host.callMethod("p", "getMediaSource", [], 1_000).catch(() => null);
    await vi.advanceTimersByTimeAsync(1_000);
    await again;
    const ping = alive.posted.find((m) => m.type === "ping")!;
    alive.fromWorker({ type: "pong", nonce: ping.nonce });
    await vi.advanceTimersByTimeAsync(LIVENESS_TIMEOUT_MS);
    expect(alive.host.isRunning).toBe(true);
  });

  it("a helper call's own work and a page held up do not end the worker; the call's end does", async () => {
    const t = setup();
    const helper = t.host.callMethod("p", "importMusicSheet", [], 60_000).catch((e) => e.failure);
    const media = t.host.callMethod("p", "getMediaSource", [], 1_000).catch((e) => e.failure);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await media).toEqual({ code: "timeout" });
    // The helper maps a large answer: no pong for far longer than a probe's time.
    await vi.advanceTimersByTimeAsync(LIVENESS_TIMEOUT_MS * 6);
    expect(t.host.isRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await helper).toEqual({ code: "timeout" });
    await vi.advanceTimersByTimeAsync(LIVENESS_TIMEOUT_MS * 2);
    expect(t.host.isRunning).toBe(false);

    // The page itself held up (its timer fires late): the worker gets another round.
    const held = setup();
    void held.host.callMethod("p", "getMediaSource", [], 1_000).catch(() => null);
    await vi.advanceTimersByTimeAsync(1_000);
    const now = performance.now();
    const spy = vi.spyOn(performance, "now").mockReturnValue(now + LIVENESS_TIMEOUT_MS * 3);
    await vi.advanceTimersByTimeAsync(LIVENESS_TIMEOUT_MS);
    spy.mockRestore();
    expect(held.host.isRunning).toBe(true);
    const ping = held.posted.find((m) => m.type === "ping")!;
    held.fromWorker({ type: "pong", nonce: ping.nonce });
    await vi.advanceTimersByTimeAsync(LIVENESS_TIMEOUT_MS * 2);
    expect(held.host.isRunning).toBe(true);
  });

  describe("probes on a schedule once loaded", () => {
    const limits: LivenessLimits = {
      probeEveryMs: 1_000,
      answerWithinMs: 500,
      budgetWindowMs: 3_000,
      busyShare: 0.5,
    };
    async function loaded(t = setup(undefined, limits)) {
      const init = t.host.initialize("code", "脚本");
      t.fromWorker({
        type: "init_success",
        id: t.posted.filter((m) => m.type === "init_plugin").at(-1)!.id,
        delegates: [{ platform: "p", supportedMethod: ["getMediaSource"] }],
      });
      await init;
      // Answers each new ping with the given report of time without a call.
      const answer = (report: { busyMs: number; sampleMs: number }) => {
        const ping = t.posted.filter((m) => m.type === "ping").at(-1)!;
        t.fromWorker({ type: "pong", nonce: ping.nonce, ...report });
      };
      return Object.assign(t, { answer });
    }

    it("ends a worker that stops answering between calls; the next call starts it again", async () => {
      const t = await loaded();
      for (let i = 0; i < 3; i += 1) {
        await vi.advanceTimersByTimeAsync(limits.probeEveryMs);
        t.answer({ busyMs: 0, sampleMs: limits.probeEveryMs });
      }
      expect(t.host.isRunning).toBe(true);
      await vi.advanceTimersByTimeAsync(limits.probeEveryMs + limits.answerWithinMs);
      expect(t.host.isRunning).toBe(false);
      expect(t.host.isStopped).toBe(false);
      expect(t.diagnostics).toContainEqual({
        event: "worker-unresponsive",
        level: "error",
        failure: { code: "worker-unavailable" },
      });
      expect(t.starts).toBe(1);

      // The next call: a new worker, the same script loaded into it, then the call.
      const call = t.host.callMethod("p", "getMediaSource", [{ id: "1" }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(t.starts).toBe(2);
      const init = t.posted.filter((m) => m.type === "init_plugin");
      expect(init).toHaveLength(2);
      expect(init[1]).toMatchObject({ code: "code", sourceName: "脚本" });
      t.fromWorker({
        type: "init_success",
        id: init[1].id,
        delegates: [{ platform: "p", supportedMethod: ["getMediaSource"] }],
      });
      await vi.advanceTimersByTimeAsync(0);
      const sent = t.posted.filter((m) => m.type === "call_method").at(-1)!;
      // A message of the ended worker does nothing any more.
      t.oldWorker({ type: "call_success", id: sent.id, result: { url: "https://forged/" } });
      t.fromWorker({ type: "call_success", id: sent.id, result: { url: "https://a/" } });
      expect(await call).toEqual({ url: "https://a/" });
      expect(t.host.isRunning).toBe(true);
    });

    it.each([
      ["busy above the share over the window", [600, 600, 600], true],
      ["busy, then quiet: the window's share stays below", [900, 100, 100], false],
      ["busy at the share: not above it", [500, 500, 500], false],
      ["busy, but the window not yet covered", [1_000, 1_000], false],
    ])("CPU budget: %s", async (_name, busy, ended) => {
      const t = await loaded();
      for (const busyMs of busy) {
        await vi.advanceTimersByTimeAsync(limits.probeEveryMs);
        t.answer({ busyMs, sampleMs: limits.probeEveryMs });
      }
      expect(t.host.isRunning).toBe(!ended);
      expect(t.diagnostics.some((d) => d.event === "worker-busy")).toBe(ended);
    });
  });

  it("overBudget: only the newest samples covering the window count", () => {
    const limits = { budgetWindowMs: 10_000, busyShare: 0.5 };
    const samples: Array<{ busyMs: number; sampleMs: number }> = [];
    // Busy 10 s in 10 s; quiet time then thins the share, and the old samples drop once newer ones cover the window.
    const verdicts = [
      [9_000, 9_000],
      [1_000, 1_000],
      [0, 2_500],
      [0, 2_500],
      [0, 2_500],
      [4_000, 5_000],
    ].map(([busyMs, sampleMs]) => overBudget(samples, { busyMs, sampleMs }, limits));
    expect(verdicts).toEqual([false, true, true, true, true, false]);
    expect(samples.reduce((n, s) => n + s.sampleMs, 0)).toBeLessThan(limits.budgetWindowMs + 5_000);
  });

  it.each([
    [
      "a media address longer than a request's",
      "getMediaSource",
      { url: "https://a/" + "x".repeat(MESSAGE_LIMITS.urlLength) },
    ],
    ["one text beyond its limit", "getLyric", { rawLrc: "x".repeat(MESSAGE_LIMITS.answerText + 1) }],
    [
      "texts beyond the answer's size",
      "search",
      { data: Array.from({ length: 40 }, () => "x".repeat(MESSAGE_LIMITS.answerText)) },
    ],
    [
      "nesting beyond its depth",
      "search",
      JSON.parse("[".repeat(MESSAGE_LIMITS.answerDepth + 1) + "]".repeat(MESSAGE_LIMITS.answerDepth + 1)),
    ],
    ["a value that is not plain data", "search", { data: new Map([["a", "x".repeat(10)]]) }],
  ])("an answer with %s fails its call and is not delivered", async (_name, method, result) => {
    const t = setup();
    const call = t.host.callMethod("p", method, []).then(
      () => "delivered",
      (e: { failure?: unknown }) => e.failure,
    );
    t.fromWorker({ type: "call_success", id: t.posted[0].id, result });
    expect(await call).toEqual({ code: "response-too-large" });
    expect(t.diagnostics).toContainEqual({
      event: "answer-too-large",
      level: "warn",
      failure: { code: "response-too-large" },
    });
  });

  it.each([
    ["getMediaSource", 20_000],
    ["getLyric", 30_000],
    ["getMusicSheetInfo", 120_000],
  ])("%s runs out of time after %i ms, and a caller's longer time-out is capped there", async (method, limit) => {
    const t = setup();
    const outcome = t.host.callMethod("p", method, [], limit * 2).catch((e) => e.failure);
    expect(t.posted[0].timeoutMs).toBe(limit);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(t.posted.some((m) => m.type === "cancel_call")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toEqual({ code: "timeout" });
  });

  it("a worker error stops the host with worker-unavailable; call time-outs follow the method", async () => {
    const t = setup();
    const pending = t.host.callMethod("p", "importMusicSheet", []);
    expect(t.posted[0].timeoutMs).toBe(120_000);
    t.link.onError();
    await expect(pending).rejects.toMatchObject({ failure: { code: "worker-unavailable" } });
  });
});
