// Page side of the source-script benchmark, injected into the real program's
// main window: worker starts with and without the sandbox frame, a call's
// round trip through the plugin manager (with no request, and with one relay
// request inside), and a script's relay round trip against the page's own.
// Every series answers its per-call times and the whole series' time: the
// page clock may count whole milliseconds only, and the series' time divided
// by its length is the per-call mean at sub-millisecond precision.
import workerSource from "virtual:lx-worker-source";
import { invokeCommand } from "@/shared/infra/bridge";
import { getService } from "@/shared/services";
import { LxWorkerHost, shellRelay, type RelayCommands } from "@/features/plugins/host/lx-worker-host";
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

/** A series of `count` sequential calls: each call's time and the whole series' time (ms). */
interface Series {
  times: number[];
  total: number;
}

async function series(count: number, call: (i: number) => Promise<unknown>): Promise<Series> {
  const times: number[] = [];
  const t0 = performance.now();
  for (let i = 0; i < count; i += 1) {
    const t = performance.now();
    await call(i);
    times.push(performance.now() - t);
  }
  return { times, total: performance.now() - t0 };
}

const song = (id: string) => ({ platform: "", id, title: "", artist: "", album: "", duration: null, artwork: null });
const pageRelay = (url: string) => invokeCommand("http_request", { url, options: { method: "GET" }, publicOnly: true });

const bench = {
  startHosts,
  /** The page clock's smallest step seen (ms). */
  clockStep(): number {
    let step = Infinity;
    for (let i = 0; i < 1000; i += 1) {
      const a = performance.now();
      let b = performance.now();
      while (b === a) b = performance.now();
      step = Math.min(step, b - a);
    }
    return step;
  },
  /**
   * getMediaSource on an installed delegate through the plugin manager:
   * "echo" answers at once (the call's own round trip); "relay" makes one
   * relay request inside, beside the same request from the page.
   */
  async mediaCalls(hash: string, url: string, count: number) {
    const manager = getService("@infra/plugin-manager")!;
    const media = (id: string) => manager.getMediaSource({ hash, musicItem: song(id), quality: "standard" });
    return {
      echo: await series(count, (i) => media("echo:" + i)),
      relay: await series(count, (i) => media("m" + i)),
      page: await series(count, () => pageRelay(url)),
    };
  },
  /** getMediaSource answered at once, through a worker host alone (no plugin manager). */
  async hostCalls(code: string, count: number) {
    const host = new LxWorkerHost({ start: () => startSandboxedWorker() });
    const [d] = await host.initialize(code);
    try {
      return await series(count, (i) => host.callMethod(d.platform, "getMediaSource", [{ id: "echo:" + i }, "standard"], 20_000));
    } finally {
      host.terminate();
    }
  },
  /**
   * `count` sequential 1 KiB requests: from a script through the worker hop,
   * and from the page; and, of the script's, the part its `http_request`
   * takes on the page (the rest is the way to the worker and back).
   */
  async relayRound(code: string, url: string, count: number) {
    const onPage: Series = { times: [], total: 0 };
    const relay: RelayCommands = {
      ...shellRelay,
      async httpRequest(args) {
        const t = performance.now();
        try {
          return await shellRelay.httpRequest(args);
        } finally {
          const took = performance.now() - t;
          onPage.times.push(took);
          onPage.total += took;
        }
      },
    };
    const host = new LxWorkerHost({ start: () => startSandboxedWorker(), relay });
    const [d] = await host.initialize(code);
    const answer = (await host.callMethod(d.platform, "getMediaSource", [{ id: "relay:" + count + ":" + url }, "standard"], 60_000)) as { url: string };
    host.terminate();
    const script = JSON.parse(decodeURIComponent(new URL(answer.url).search.slice(1))) as Series;
    return { script, onPage, page: await series(count, () => pageRelay(url)) };
  },
};

(window as unknown as Record<string, unknown>).__pluginBench = bench;
