// Page-side figures of the service layer: a JsonFileStore save of a large song
// document and 1,000 logger calls until all were answered. Runs in any page:
// inside the desktop shell it uses the real bridge; elsewhere it installs a
// host stand-in that serialises each call the way the shell's transport does
// (one JSON text {token, cmd, args}) and answers on the next task.
import { JsonFileStore } from "@/shared/store/json-file-store";
import { createLoggerService } from "@/shared/logger/logger-service";
import { buildLogEntry } from "@/shared/logger/renderer-logger";
import { LogLevel, type MusicItem } from "@/shared/music/records";
import { benchSongs, installBenchHost, type BenchHost } from "./bench-host";

// Request texts are kept and measured after the timed part, so that counting
// bytes does not add to the figures.
let host: BenchHost = { files: new Map(), logLines: [], requests: [] };
function requestBytesSince(mark: number): number {
  const encoder = new TextEncoder();
  return host.requests.slice(mark).reduce((sum, text) => sum + encoder.encode(text).length, 0);
}



/** Longest gap between turns of the page's event loop while `work` runs. */
async function withStallProbe<T>(work: () => Promise<T>): Promise<{ result: T; maxStallMs: number }> {
  let last = performance.now();
  let maxStall = 0;
  let running = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    maxStall = Math.max(maxStall, now - last);
    last = now;
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const result = await work();
  running = false;
  channel.port1.close();
  return { result, maxStallMs: maxStall };
}

export interface StoreFigure {
  songs: number;
  documentBytes: number;
  requestBytes: number;
  saveMs: number;
  maxStallMs: number;
  /** The document's own serialisation, the part no transport can avoid. */
  stringifyMs: number;
}

export async function benchStoreSave(count: number, path: string): Promise<StoreFigure> {
  const store = new JsonFileStore(() => path, () => ({ version: 1, items: [] as MusicItem[] }), { ready: async () => {} });
  const doc = await store.load();
  doc.items = benchSongs(count);
  const mark = host.requests.length;
  store.scheduleSave(0);
  await new Promise((r) => setTimeout(r, 0));
  const { result: saveMs, maxStallMs } = await withStallProbe(async () => {
    const start = performance.now();
    await store.flushPending();
    return performance.now() - start;
  });
  const t0 = performance.now();
  const docText = JSON.stringify(doc);
  const stringifyMs = performance.now() - t0;
  return {
    songs: count,
    documentBytes: new TextEncoder().encode(docText).length,
    requestBytes: requestBytesSince(mark),
    saveMs,
    maxStallMs,
    stringifyMs,
  };
}

export interface LoggerFigure {
  calls: number;
  callMs: number;
  untilAnsweredMs: number;
  requestBytes: number;
}

export async function benchLogger(calls: number): Promise<LoggerFigure> {
  const logger = createLoggerService();
  const mark = host.requests.length;
  const start = performance.now();
  for (let i = 0; i < calls; i++) {
    logger.log(buildLogEntry(LogLevel.Info, ["[player] progress", { index: i, title: "夜曲", at: i * 0.25 }]));
  }
  const callMs = performance.now() - start;
  // readLogs waits for every entry logged before it, then reads the log
  await logger.readLogs();
  return { calls, callMs, untilAnsweredMs: performance.now() - start, requestBytes: requestBytesSince(mark) };
}

export async function runPageBench(folder: string): Promise<unknown> {
  const standIn = !window.__QIRVO_IPC__;
  if (standIn) host = installBenchHost();
  const stores = [];
  for (const count of [10000, 100000]) stores.push(await benchStoreSave(count, folder + "/bench-" + count + ".json"));
  const logger = await benchLogger(1000);
  return { host: standIn ? "stand-in" : "desktop shell", stores, logger };
}

(window as unknown as { runPageBench: typeof runPageBench }).runPageBench = runPageBench;
