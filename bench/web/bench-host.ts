// What the page benchmarks share: a host stand-in for runs outside the
// desktop shell, and a generator of realistic song records.
import type { MusicItem } from "@/shared/music/records";

export interface BenchHost {
  /** File commands, kept in memory by path. */
  files: Map<string, string>;
  /** `log_entry` lines, as the host would write them. */
  logLines: string[];
  /** Every call as the shell's transport carries it: a header line, then the argument text. */
  requests: string[];
}

/**
 * Installs the stand-in as `window.__QIRVO_IPC__`. Each call is serialised
 * the way the shell's transport does ({token, cmd} and the argument text) and
 * answered on the next task: a message channel rather than a timer, whose
 * nesting clamp would add 4 ms to every answer.
 */
export function installBenchHost(): BenchHost {
  const host: BenchHost = { files: new Map(), logLines: [], requests: [] };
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
    invoke(cmd: string, raw?: unknown) {
      host.requests.push(JSON.stringify({ token: "t".repeat(43), cmd }) + "\n" + JSON.stringify(raw ?? {}));
      // The host parses on its own thread; only the serialisation above is the page's.
      const args = (raw ?? {}) as Record<string, unknown>;
      switch (cmd) {
        case "fs_write_file":
          host.files.set(args.path as string, args.content as string);
          return answer(null);
        case "fs_mkdir":
          return answer(null);
        case "fs_read_file": {
          const text = host.files.get(args.path as string);
          return text === undefined ? Promise.reject("No such file or directory") : answer(text);
        }
        case "fs_is_file":
          return answer(host.files.has(args.path as string));
        case "log_entry":
          host.logLines.push(JSON.stringify(args.entry));
          return answer(null);
        case "get_diagnostic_logs":
          return answer({ path: "playback.log", content: host.logLines.join("\n") });
        default:
          return answer(null);
      }
    },
    listen: async () => 1,
    unlisten: async () => {},
    emit: async () => {},
  } as unknown as typeof window.__QIRVO_IPC__;
  return host;
}

/** `count` songs with the field sizes of real ones; a third of them local files. */
export function benchSongs(count: number, idPrefix = ""): MusicItem[] {
  const out: MusicItem[] = [];
  for (let i = 0; i < count; i++) {
    out.push({
      platform: i % 3 === 0 ? "本地" : "kw",
      id: `${idPrefix}${100000 + i}`,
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
