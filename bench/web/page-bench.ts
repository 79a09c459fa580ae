// Page-side figures of the service layer: a JsonFileStore save of a large song
// document and 1,000 logger calls until all were answered. Runs in any page:
// inside the desktop shell it uses the real bridge; elsewhere it installs a
// host stand-in that serialises each call the way the shell's transport does
// (one JSON text {token, cmd, args}) and answers on the next task.
import { JsonFileStore } from "@/shared/stores/json-file-store";
import { createLoggerService } from "@/shared/logger/logger-service";
import { buildLogEntry } from "@/shared/logger/renderer-logger";
import { LogLevel, type MusicItem } from "@/shared/music/records";

// Request texts are kept and measured after the timed part, so that counting
// bytes does not add to the figures.
const requests: string[] = [];
function requestBytesSince(mark: number): number {
  const encoder = new TextEncoder();
  return requests.slice(mark).reduce((sum, text) => sum + encoder.encode(text).length, 0);
}
const files = new Map<string, string>();
const logLines: string[] = [];

function installStandIn(): void {
  // Answers on the next task, as the shell's reply arrives; a message channel
  // rather than a timer, whose nesting clamp would add 4 ms to every answer.
  const channel = new MessageChannel();
  const queue: Array<() => void> = [];
  channel.port1.onmessage = () => queue.shift()?.();
  const answer = (value: unknown) =>
    new Promise((resolve) => {
      queue.push(() => resolve(value));
      channel.port2.postMessage(0);
    });
  window.__QIRVO_IPC__ = {
    label: "main",
    invoke(cmd: string, args?: unknown) {
      const text = JSON.stringify({ token: "t".repeat(43), cmd }) + "\n" + JSON.stringify(args ?? {});
      requests.push(text);
      // The host parses on its own thread; only the serialisation above is the page's.
      const parsed = { args: (args ?? {}) as Record<string, unknown> };
      switch (cmd) {
        case "fs_write_file":
          files.set(parsed.args.path as string, parsed.args.content as string);
          return answer(null);
        case "fs_mkdir":
          return answer(null);
        case "fs_read_file": {
          const text = files.get(parsed.args.path as string);
          return text === undefined ? Promise.reject("No such file or directory") : answer(text);
        }
        case "fs_is_file":
          return answer(files.has(parsed.args.path as string));
        case "log_entry":
          logLines.push(JSON.stringify(parsed.args.entry));
          return answer(null);
        case "get_diagnostic_logs":
          return answer({ path: "playback.log", content: logLines.join("\n") });
        default:
          return Promise.reject("unknown command " + cmd);
      }
    },
    listen: async () => 1,
    unlisten: async () => {},
    emit: async () => {},
  };
}

function songs(count: number): MusicItem[] {
  const out: MusicItem[] = [];
  for (let i = 0; i < count; i++) {
    out.push({
      platform: i % 3 === 0 ? "本地" : "kw",
      id: String(100000 + i),
      title: "夜曲 Nocturne " + i,
      artist: "周杰伦 / Artist " + (i % 500),
      album: "十一月的萧邦 Album " + (i % 2000),
      duration: 180 + (i % 240),
      artwork: "https://img.example.invalid/star/albumcover/500/" + (i % 9000) + ".jpg",
      url: i % 3 === 0 ? undefined : "https://music.example.invalid/" + i + ".mp3",
      localPath: i % 3 === 0 ? "/home/user/Music/Artist " + (i % 500) + "/夜曲 " + i + ".flac" : undefined,
    });
  }
  return out;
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
  doc.items = songs(count);
  const mark = requests.length;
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
  const mark = requests.length;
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
  if (standIn) installStandIn();
  const stores = [];
  for (const count of [10000, 100000]) stores.push(await benchStoreSave(count, folder + "/bench-" + count + ".json"));
  const logger = await benchLogger(1000);
  return { host: standIn ? "stand-in" : "desktop shell", stores, logger };
}

(window as unknown as { runPageBench: typeof runPageBench }).runPageBench = runPageBench;
