// The media-source walk against a scripted plugin: quality order, retries,
// budgets, redirects, failures. Timers are fake; `now` follows them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import { LxRuntimeError, type LxFailure } from "../model/failure";
import type { MediaSourceFailure, PluginDelegate, PluginMeta, PluginMethodCall } from "../model/types";
import { buildQualityOrder, getMediaSource, type MediaSourceHost } from "./media-source";

const song: MusicItem = { platform: "kw", id: "1", title: "t", artist: "a", album: "", duration: null, artwork: null };

function delegate(hash: string, extra: Partial<PluginDelegate> = {}): PluginDelegate {
  return { platform: hash, hash, sourceHash: hash, path: "", _path: "", supportedMethod: ["getMediaSource"], ...extra };
}

type Answer = { url: string; quality?: string } | null | LxFailure | { delayMs: number; then: Answer };

function host(delegates: PluginDelegate[], answers: Answer[], meta: Record<string, PluginMeta> = {}) {
  const calls: Array<{ hash?: string; quality: unknown; timeoutMs?: number }> = [];
  const h: MediaSourceHost = {
    ready: async () => {},
    now: () => Date.now(),
    async callPluginMethod(call: PluginMethodCall) {
      calls.push({ hash: call.hash, quality: call.args?.[1], timeoutMs: call.timeoutMs });
      let answer = answers.shift() ?? null;
      if (answer && "delayMs" in answer) {
        await new Promise((r) => setTimeout(r, (answer as { delayMs: number }).delayMs));
        answer = (answer as { then: Answer }).then;
      }
      if (answer && "code" in answer) throw new LxRuntimeError(answer);
      return answer;
    },
    delegateByHash: (hash) => delegates.find((d) => d.hash === hash),
    pluginMeta: (hash) => meta[hash],
    findDelegateByPlatform: (platform) => delegates.find((d) => d.platform === platform || d.lxSourceKey === platform),
  };
  return { h, calls };
}

async function run(h: MediaSourceHost, extra: Record<string, unknown> = {}) {
  let failure: MediaSourceFailure | undefined;
  const promise = getMediaSource(h, {
    hash: "a",
    musicItem: song,
    quality: "super",
    qualityFallbackOrder: "lower",
    onFailure: (f) => (failure = f),
    ...extra,
  });
  await vi.runAllTimersAsync();
  return { result: await promise, failure };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("getMediaSource", () => {
  it("orders qualities as asked", () => {
    expect(buildQualityOrder("high", undefined, "lower")).toEqual(["high", "standard", "low", "super"]);
    expect(buildQualityOrder("standard", undefined, "higher")).toEqual(["standard", "high", "super", "low"]);
    expect(buildQualityOrder("odd", ["low"], "lower")).toEqual([]);
  });

  it("tries only the qualities the script declares, and none when it declares none of them", async () => {
    const { h, calls } = host([delegate("a", { lxQualities: ["128k", "320k"] })], [null, { url: "https://x/low" }]);
    const { result } = await run(h);
    expect(calls.map((c) => c.quality)).toEqual(["standard", "low"]);
    expect(result).toEqual({ url: "https://x/low", quality: "low", resolvedPluginHash: "a" });

    const none = host([delegate("a", { lxQualities: [] })], []);
    const outcome = await run(none.h);
    expect(none.calls).toEqual([]);
    expect(outcome.failure).toEqual({ code: "unsupported-quality", attempts: 0, failureQuality: undefined });
  });

  it("retries a transient failure once, keeps the status failure, and does not retry 404", async () => {
    const { h, calls } = host(
      [delegate("a", { lxQualities: ["320k", "128k"] })],
      [{ code: "http-status", status: 503 }, { code: "network" }, { code: "http-status", status: 404 }],
    );
    const { result, failure } = await run(h, { quality: "standard" });
    expect(result).toBeNull();
    expect(calls.map((c) => c.quality)).toEqual(["standard", "standard", "low"]);
    expect(failure).toEqual({ code: "http-status", status: 404, attempts: 3, failureQuality: "low" });
  });

  it("ends the walk on worker-stopped", async () => {
    const { h, calls } = host([delegate("a")], [{ code: "worker-stopped" }]);
    const { failure } = await run(h);
    expect(calls).toHaveLength(1);
    expect(failure?.code).toBe("worker-stopped");
  });

  it("discards an answer after the budget and reports a time-out with budgetExceeded", async () => {
    const { h } = host([delegate("a")], [{ delayMs: 2_000, then: { url: "https://late/" } }]);
    const { result, failure } = await run(h, { budgetMs: 1_000, quality: "low" });
    expect(result).toBeNull();
    expect(failure).toMatchObject({ code: "timeout", budgetExceeded: true });
  });

  it("caps each attempt at 20 s and rejects only on abort", async () => {
    const { h, calls } = host([delegate("a")], [{ url: "https://x/" }]);
    await run(h, { quality: "low" });
    expect(calls[0].timeoutMs).toBe(20_000);
    const controller = new AbortController();
    controller.abort();
    await expect(
      getMediaSource(h, { hash: "a", musicItem: song, quality: "low", signal: controller.signal }),
    ).rejects.toMatchObject({ failure: { code: "cancelled" } });
  });

  it("follows a source redirect to a delegate of the same source key without a search", async () => {
    const delegates = [delegate("a", { lxSourceKey: "tx" }), delegate("b", { platform: "B", lxSourceKey: "tx" })];
    const { h, calls } = host(delegates, [{ url: "https://b/" }], { a: { sourceRedirectPlatform: "B" } });
    const attempts: string[] = [];
    const { result } = await run(h, { onPluginAttempt: (hash: string) => attempts.push(hash), quality: "low" });
    expect(attempts).toEqual(["b"]);
    expect(calls[0].hash).toBe("b");
    expect(result).toEqual({ url: "https://b/", quality: "low", resolvedPluginHash: "b" });
    const exact = host(delegates, [{ url: "https://a/" }], { a: { sourceRedirectPlatform: "B" } });
    expect((await run(exact.h, { exactSource: true, quality: "low" })).result?.resolvedPluginHash).toBe("a");
  });
});
