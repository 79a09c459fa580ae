// Page-side harness of the Chromium tests: real sandbox frames and workers,
// with a stand-in for the desktop shell's relay that fetches from the page
// (the fixture server allows it). Bundled by `buildSandboxHarness`.
import { LxWorkerHost, type PluginDiagnostic, type RelayCommands } from "../host/lx-worker-host";
import { startSandboxedWorker } from "../worker/sandbox-frame";

const controllers = new Map<string, AbortController>();
const relayLog: Array<{ url: string; requestId: string; options: Record<string, unknown>; publicOnly: boolean }> = [];

const pageRelay: RelayCommands = {
  available: () => true,
  async httpRequest({ url, requestId, options, publicOnly }) {
    relayLog.push({ url, requestId, options, publicOnly });
    if (!/^https?:\/\//i.test(url)) throw "invalid-url";
    const controller = new AbortController();
    controllers.set(requestId, controller);
    try {
      const res = await fetch(url, { method: String(options.method ?? "GET"), signal: controller.signal });
      const headers: Record<string, string> = {};
      res.headers.forEach((v, k) => (headers[k] = v));
      const binary = options.responseType === "arraybuffer" || options.responseType === "binary";
      if (binary)
        return {
          statusCode: res.status,
          headers,
          body: "",
          bytes: Array.from(new Uint8Array(await res.arrayBuffer())),
        };
      return { statusCode: res.status, headers, body: await res.text() };
    } catch (error) {
      throw controller.signal.aborted ? "cancelled" : "network";
    } finally {
      controllers.delete(requestId);
    }
  },
  async cancelHttpRequest(requestId) {
    controllers.get(requestId)?.abort();
    return null;
  },
};

const hosts = new Map<number, LxWorkerHost>();
const diagnostics: PluginDiagnostic[] = [];
let nextHost = 0;

function errorRecord(error: unknown) {
  const e = error as { name?: string; message?: string; failure?: unknown };
  return { name: e?.name, message: e?.message, failure: e?.failure };
}

const harness = {
  async start(code: string, options: { relay?: "page" | "none" } = {}) {
    const relay = options.relay === "none" ? { ...pageRelay, available: () => false } : pageRelay;
    const host = new LxWorkerHost({
      start: () => startSandboxedWorker(),
      relay,
      hooks: { onDiagnostic: (r) => diagnostics.push(r) },
    });
    const id = ++nextHost;
    hosts.set(id, host);
    try {
      return { id, ok: true, delegates: await host.initialize(code) };
    } catch (error) {
      return { id, ok: false, error: errorRecord(error) };
    }
  },
  async call(id: number, platform: string, method: string, args: unknown[], timeoutMs?: number, abortAfterMs?: number) {
    const host = hosts.get(id)!;
    const controller = new AbortController();
    if (abortAfterMs !== undefined) setTimeout(() => controller.abort(), abortAfterMs);
    try {
      return { ok: true, result: await host.callMethod(platform, method, args, timeoutMs, controller.signal) };
    } catch (error) {
      return { ok: false, error: errorRecord(error) };
    }
  },
  /** Largest delay of a 10 ms page timer over `ms`: how responsive the page stayed. */
  async pageLag(ms: number) {
    let worst = 0;
    let last = performance.now();
    const end = last + ms;
    while (performance.now() < end) {
      await new Promise((r) => setTimeout(r, 10));
      const now = performance.now();
      worst = Math.max(worst, now - last - 10);
      last = now;
    }
    return worst;
  },
  takeUpdateAlert: (id: number) => hosts.get(id)!.takeUpdateAlert(),
  /** Whether the host's worker is down (stopped, or ended by a watchdog until the next call). */
  down: (id: number) => !hosts.get(id)!.isRunning,
  terminate: (id: number) => hosts.get(id)!.terminate(),
  frames: () => document.querySelectorAll("iframe").length,
  relayLog: () => relayLog,
  diagnostics: () => diagnostics,
};

(window as unknown as { __sandboxHarness: typeof harness }).__sandboxHarness = harness;
