// Page side of the source-script benchmark, injected into the real program's
// main window: worker starts with and without the sandbox frame, a script's
// relay round trip against the page's own, and getMediaSource's overhead.
import workerSource from "virtual:lx-worker-source";
import { invokeCommand } from "@/shared/infra/bridge";
import { getService } from "@/shared/services";
import { LxWorkerHost } from "@/features/plugins/host/lx-worker-host";
import { startSandboxedWorker, type LxWorkerLink } from "@/features/plugins/worker/sandbox-frame";

// The same worker bundle started directly from the page: the baseline
// without the sandbox frame.
function startPlainWorker(): LxWorkerLink {
  const channel = new MessageChannel();
  const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
  worker.postMessage(null, [channel.port2]);
  const link: LxWorkerLink = {
    post: (m) => channel.port1.postMessage(m),
    onMessage: () => {},
    onError: () => {},
    terminate: () => (worker.terminate(), channel.port1.close()),
  };
  channel.port1.onmessage = (e) => link.onMessage(e.data);
  return link;
}

const variant = (code: string, i: number) => code.replace("@version 1.0.0", "@version 1.0." + i);

async function startHosts(code: string, count: number, sandboxed: boolean): Promise<number> {
  const hosts: LxWorkerHost[] = [];
  const t0 = performance.now();
  for (let i = 0; i < count; i += 1) {
    const host = new LxWorkerHost({ start: sandboxed ? () => startSandboxedWorker() : startPlainWorker });
    hosts.push(host);
    await host.initialize(variant(code, i));
  }
  const elapsed = performance.now() - t0;
  for (const host of hosts) host.terminate();
  return elapsed;
}

function percentile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

const bench = {
  startHosts,
  /** p50 of `count` sequential 1 KiB requests: from a script through the worker hop, and from the page. */
  async relayRound(code: string, url: string, count: number) {
    const host = new LxWorkerHost({ start: () => startSandboxedWorker() });
    const [d] = await host.initialize(code);
    const answer = (await host.callMethod(d.platform, "getMediaSource", [{ id: "relay:" + count + ":" + url }, "standard"], 20_000)) as { url: string };
    host.terminate();
    const scriptTimes = JSON.parse(decodeURIComponent(new URL(answer.url).search.slice(1))) as number[];
    const pageTimes: number[] = [];
    for (let i = 0; i < count; i += 1) {
      const t = performance.now();
      await invokeCommand("http_request", { url, options: { method: "GET" }, publicOnly: true });
      pageTimes.push(performance.now() - t);
    }
    return { script: percentile(scriptTimes, 0.5), page: percentile(pageTimes, 0.5) };
  },
  /** getMediaSource on an installed delegate (one relay call inside) against one page relay call. */
  async mediaChain(hash: string, url: string, count: number) {
    const manager = getService("@infra/plugin-manager")!;
    const chain: number[] = [];
    const page: number[] = [];
    for (let i = 0; i < count; i += 1) {
      let t = performance.now();
      await manager.getMediaSource({ hash, musicItem: { platform: "", id: "m" + i, title: "", artist: "", album: "", duration: null, artwork: null }, quality: "standard" });
      chain.push(performance.now() - t);
      t = performance.now();
      await invokeCommand("http_request", { url, options: { method: "GET" }, publicOnly: true });
      page.push(performance.now() - t);
    }
    return { chain: percentile(chain, 0.5), page: percentile(page, 0.5) };
  },
};

(window as unknown as Record<string, unknown>).__pluginBench = bench;
