// The real script worker and its real host in one Node process, for the
// catalogue helpers' tests: the worker module runs against a small stand-in
// for the worker global, the two ends talk over a MessageChannel, and the
// relay is a hand-written fixture that answers by host name.
import { LxWorkerHost, type RelayCommands } from "../../../host/lx-worker-host";
import { SANDBOX_GLOBALS } from "../../sandbox-globals";

export interface FixtureRequest {
  method: string;
  host: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>;
  body?: unknown;
  form?: Record<string, unknown>;
  redirect?: string;
  responseType?: string;
  url: string;
}

export interface FixtureAnswer {
  status?: number;
  headers?: Record<string, string>;
  /** A text is sent as it is, anything else as JSON. */
  body?: unknown;
}

/** An answer, a relay failure code (thrown text), or a promise of either. */
export type FixtureHandler = (req: FixtureRequest) => FixtureAnswer | Promise<FixtureAnswer>;

const MAX_BODY = 4 * 1024 * 1024;

/** The relay as the host sees it: by host name to the handlers, with the native relay's body cap and target policy. */
export function fixtureRelay(services: Record<string, FixtureHandler>) {
  const log: FixtureRequest[] = [];
  const cancelled: string[] = [];
  const relay: RelayCommands = {
    available: () => true,
    async httpRequest({ url, options }) {
      const parsed = new URL(url);
      if (/^(127\.|localhost$|\[::1\]$)/.test(parsed.hostname)) throw "invalid-url";
      const handler = services[parsed.host];
      const headers: Record<string, string> = {};
      for (const [k, v] of Object.entries((options.headers as Record<string, string>) ?? {}))
        headers[k.toLowerCase()] = v;
      const req: FixtureRequest = {
        method: String(options.method ?? "GET"),
        host: parsed.host,
        path: parsed.pathname,
        query: parsed.searchParams,
        headers,
        body: options.body,
        form: options.form as Record<string, unknown> | undefined,
        redirect: options.redirect as string | undefined,
        responseType: options.responseType as string | undefined,
        url,
      };
      log.push(req);
      if (!handler) throw "network";
      const answer = await handler(req);
      const body =
        typeof answer.body === "string" ? answer.body : answer.body === undefined ? "" : JSON.stringify(answer.body);
      if (Buffer.byteLength(body) > MAX_BODY) throw "response-too-large";
      const status = answer.status ?? 200;
      if (status >= 300 && status <= 399 && options.redirect !== "manual") throw "redirect";
      return { statusCode: status, headers: { "content-type": "application/json", ...(answer.headers ?? {}) }, body };
    },
    async cancelHttpRequest(requestId) {
      cancelled.push(requestId);
      return null;
    },
  };
  return { relay, log, cancelled };
}

type Listener = (event: { data?: unknown; ports?: MessagePort[] }) => void;

let workerPort: Promise<(port: MessagePort) => void> | undefined;

/** Loads the worker module once per test file and answers how to hand it its port. */
function loadWorker(): Promise<(port: MessagePort) => void> {
  workerPort ??= (async () => {
    const g = globalThis as Record<string, unknown>;
    const listeners: Listener[] = [];
    const scope: Record<string, unknown> = {
      setTimeout,
      clearTimeout,
      setInterval,
      clearInterval,
      importScripts: () => {},
      addEventListener: (_type: string, fn: Listener) => listeners.push(fn),
      removeEventListener: (_type: string, fn: Listener) => listeners.splice(listeners.indexOf(fn), 1),
    };
    for (const name of SANDBOX_GLOBALS) scope[name] = g[name];
    g.self = scope;
    await import("../../lx-worker");
    return (port: MessagePort) => {
      for (const fn of [...listeners]) fn({ ports: [port] });
    };
  })();
  return workerPort;
}

/**
 * The worker with a host over the fixture relay; one per test file (a worker
 * holds one script and takes one host). The configuration is read at each
 * script load.
 */
export async function startWorkerHost(relay: RelayCommands, helperConfig: () => unknown) {
  const give = await loadWorker();
  const channel = new MessageChannel();
  give(channel.port2);
  const host = new LxWorkerHost({
    start: () => {
      const link = {
        post: (message: unknown) => channel.port1.postMessage(message),
        onMessage: (_data: unknown) => {},
        onError: () => {},
        terminate: () => channel.port1.close(),
      };
      channel.port1.onmessage = (event) => link.onMessage(event.data);
      return link;
    },
    relay,
    helperConfig: async () => helperConfig(),
  });
  return host;
}

/** A script declaring every key with built-in helpers; its handler answers a fixed address. */
export const ALL_KEYS_SCRIPT = `/**
 * @name 目录测试
 * @version 1.0.0
 * @author qirvo-tests
 */
const keys = ["tx", "kg", "kw", "wy", "mg", "qs"];
const sources = {};
for (const k of keys) sources[k] = { name: "test-" + k, type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k", "flac"] };
globalThis.lx.on(globalThis.lx.EVENT_NAMES.request, ({ source, info }) => Promise.resolve("https://audio.example.org/" + source + "/" + info.musicInfo.songmid + ".mp3"));
globalThis.lx.send(globalThis.lx.EVENT_NAMES.inited, { sources });
`;
