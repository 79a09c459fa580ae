// Audio fixtures and a loopback media server for the playback tests: short
// tones made with ffmpeg at test time (MP3, FLAC, AAC in MP4, an HLS stream of
// 2-second segments), served with byte ranges; and the page-side engine
// harness bundled into one script that a test injects into the main window.
import { spawnSync } from "node:child_process";
import { createReadStream, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { onCleanup } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../../../web");

export function makeAudioFixtures(seconds = 6) {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-media-"));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  mkdirSync(join(dir, "hls"));
  const tone = [
    "-hide_banner",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=440:duration=${seconds}:sample_rate=44100`,
  ];
  const jobs = [
    [...tone, "-c:a", "libmp3lame", "-b:a", "128k", join(dir, "tone.mp3")],
    [...tone, "-c:a", "flac", join(dir, "tone.flac")],
    [...tone, "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", join(dir, "tone.m4a")],
    [
      ...tone,
      "-c:a",
      "aac",
      "-b:a",
      "96k",
      "-f",
      "hls",
      "-hls_time",
      "2",
      "-hls_list_size",
      "0",
      "-hls_segment_filename",
      join(dir, "hls", "seg%02d.ts"),
      join(dir, "hls", "index.m3u8"),
    ],
  ];
  for (const args of jobs) {
    const r = spawnSync("ffmpeg", args, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
  }
  return dir;
}

const TYPES = {
  ".mp3": "audio/mpeg",
  ".flac": "audio/flac",
  ".m4a": "audio/mp4",
  ".m3u8": "application/vnd.apple.mpegurl",
  ".ts": "video/mp2t",
};

// Serves `root` on 127.0.0.1 with byte ranges and CORS. /stall/<file> sends
// most of a file and then goes silent with the connection open.
export async function startMediaServer(root) {
  const requests = [];
  const held = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push({ path: url.pathname, range: req.headers.range, referer: req.headers.referer });
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "*");
    if (req.method === "OPTIONS") return res.writeHead(204).end();
    let path = decodeURIComponent(url.pathname);
    const stall = path.startsWith("/stall/");
    if (stall) path = path.slice("/stall".length);
    const file = normalize(join(root, path));
    let size;
    try {
      if (!file.startsWith(root)) throw new Error("outside");
      size = statSync(file).size;
    } catch {
      return res.writeHead(404).end();
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const m = stall ? null : /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
    let start = 0;
    let end = size - 1;
    if (m && (m[1] || m[2])) {
      if (m[1]) {
        start = Number(m[1]);
        if (m[2]) end = Math.min(Number(m[2]), size - 1);
      } else start = Math.max(0, size - Number(m[2]));
      if (start > end) return res.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
      res.writeHead(206, {
        "Content-Type": type,
        "Accept-Ranges": "bytes",
        "Content-Range": `bytes ${start}-${end}/${size}`,
        "Content-Length": String(end - start + 1),
      });
    } else if (stall) {
      // A stream of unknown length, as a live source looks, that stops.
      res.writeHead(200, { "Content-Type": type });
    } else {
      res.writeHead(200, { "Content-Type": type, "Accept-Ranges": "bytes", "Content-Length": String(size) });
    }
    if (req.method === "HEAD") return res.end();
    if (stall) {
      held.add(res);
      createReadStream(file, { start, end: Math.min(end, start + Math.floor(size * 0.8)) }).on("data", (c) =>
        res.write(c),
      );
      return;
    }
    createReadStream(file, { start, end }).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const close = () =>
    new Promise((r) => {
      for (const res of held) res.destroy();
      server.closeAllConnections();
      if (server.listening) server.close(r);
      else r();
    });
  onCleanup(close);
  return { origin, requests, close };
}

const harnessScripts = new Map();

// The engine harness of the playback feature as one classic script.
export function engineHarnessScript() {
  return pageHarnessScript("src/features/player/testing/engine-harness.ts");
}

// A page-side test harness (below web/) bundled into one classic script.
export async function pageHarnessScript(entry) {
  if (harnessScripts.has(entry)) return harnessScripts.get(entry);
  const require = createRequire(join(webDir, "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("vite")).href);
  const out = mkdtempSync(join(tmpdir(), "qirvo-harness-"));
  try {
    await build({
      configFile: false,
      logLevel: "error",
      root: webDir,
      resolve: { alias: { "@": join(webDir, "src") } },
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: false,
        lib: { entry: join(webDir, entry), formats: ["iife"], name: "qirvoHarness", fileName: () => "harness.js" },
      },
    });
    harnessScripts.set(entry, readFileSync(join(out, "harness.js"), "utf8"));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
  return harnessScripts.get(entry);
}
