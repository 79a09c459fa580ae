// Internet radio streams for end-to-end tests and benchmarks, served by a
// service fixture (lib/services.mjs) under simulated host names: audio made
// with ffmpeg at test time; a live HLS stream whose playlist slides with the
// clock; an Icecast-like endless MP3 stream (an ID3v2 tag and junk first, a
// burst, then paced at its bitrate) with stall, end and error variants.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup } from "./harness.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "./services.mjs";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], {
    stdio: ["ignore", "ignore", "pipe"],
  });
}

const tone = (seconds, rate = 44100) => [
  "-f",
  "lavfi",
  "-i",
  `sine=frequency=440:duration=${seconds}:sample_rate=${rate}`,
];

// {hls: {segments: [Buffer], seconds}, mp3: Buffer (whole frames, 128 kbps),
// adts: Buffer (AAC in ADTS)}. The folder goes after the case.
export function makeRadioMedia({ seconds = 40 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-radio-"));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  mkdirSync(join(dir, "hls"));
  ffmpeg(
    ...tone(seconds),
    ...["-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0"],
    ...["-hls_segment_filename", join(dir, "hls", "seg-%d.ts"), join(dir, "hls", "full.m3u8")],
  );
  const names = readdirSync(join(dir, "hls"))
    .filter((n) => n.endsWith(".ts"))
    .sort((a, b) => Number(a.match(/\d+/)[0]) - Number(b.match(/\d+/)[0]));
  const durations = [...readFileSync(join(dir, "hls", "full.m3u8"), "utf8").matchAll(/#EXTINF:([\d.]+)/g)].map((m) =>
    Number(m[1]),
  );
  ffmpeg(
    ...tone(30),
    "-c:a",
    "libmp3lame",
    "-b:a",
    "128k",
    "-write_xing",
    "0",
    "-id3v2_version",
    "0",
    join(dir, "a.mp3"),
  );
  ffmpeg(...tone(30), "-c:a", "aac", "-b:a", "128k", "-f", "adts", join(dir, "a.aac"));
  return {
    hls: { segments: names.map((n) => readFileSync(join(dir, "hls", n))), durations },
    mp3: readFileSync(join(dir, "a.mp3")),
    adts: readFileSync(join(dir, "a.aac")),
  };
}

// A live HLS stream: `GET <base>live.m3u8` lists a window of three segments
// that moves on with the clock (no end tag); `GET <base>seg-N.ts` serves them.
// `entry(n)` makes the playlist's entry for segment n (relative by default).
export function liveHls(hls, { window = 3, entry = (n) => `seg-${n}.ts`, started = Date.now() } = {}) {
  const target = Math.ceil(Math.max(...hls.durations));
  return (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const segment = path.match(/seg-(\d+)\.ts$/);
    if (segment) {
      const body = hls.segments[Number(segment[1])];
      if (!body) return void res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": "video/mp2t", "Content-Length": body.length });
      return void res.end(body);
    }
    if (!path.endsWith(".m3u8")) return void res.writeHead(404).end();
    const last = hls.segments.length - window;
    const first = Math.min(last, Math.floor((Date.now() - started) / 1000 / hls.durations[0]));
    const lines = ["#EXTM3U", "#EXT-X-VERSION:3", `#EXT-X-TARGETDURATION:${target}`, `#EXT-X-MEDIA-SEQUENCE:${first}`];
    for (let n = first; n < first + window; n++) lines.push(`#EXTINF:${hls.durations[n].toFixed(3)},`, entry(n));
    res.writeHead(200, { "Content-Type": "application/vnd.apple.mpegurl", "Cache-Control": "no-cache" });
    res.end(lines.join("\n") + "\n");
  };
}

// ID3v2.4 tag with a body of `size` bytes (zeros).
export function id3Tag(size) {
  const tag = Buffer.alloc(10 + size);
  tag.write("ID3", 0, "latin1");
  tag[3] = 4;
  tag[6] = (size >> 21) & 127;
  tag[7] = (size >> 14) & 127;
  tag[8] = (size >> 7) & 127;
  tag[9] = size & 127;
  return tag;
}

/** Bytes that never form an MP3 frame sync. */
export const junk = (n) => Buffer.from(Array.from({ length: n }, (_, i) => i % 128));

// An Icecast-like stream of `audio` (whole frames, looped): `lead` bytes
// first (a tag, junk), `burstSeconds` of audio at once, then `bytesPerSecond`
// paced in quarter seconds. `after`: "endless", "stall" (nothing more after
// the burst, the connection held) or "end" (the answer ends `endAfterSeconds`
// after the burst). `type` is the Content-Type sent.
export function icecastStream(
  audio,
  {
    lead = Buffer.alloc(0),
    bytesPerSecond = 16_000,
    burstSeconds = 5,
    after = "endless",
    endAfterSeconds = 2,
    type = "audio/mpeg",
  } = {},
) {
  return (req, res) => {
    res.writeHead(200, { "Content-Type": type, "icy-name": "fixture", "Cache-Control": "no-cache" });
    let at = 0;
    const take = (n) => {
      const out = [];
      while (n > 0) {
        const piece = audio.subarray(at, Math.min(audio.length, at + n));
        out.push(piece);
        n -= piece.length;
        at = (at + piece.length) % audio.length;
      }
      return Buffer.concat(out);
    };
    res.write(Buffer.concat([lead, take(bytesPerSecond * burstSeconds)]));
    if (after === "stall") return;
    const started = Date.now();
    const timer = setInterval(() => {
      if (after === "end" && Date.now() - started >= endAfterSeconds * 1000) {
        clearInterval(timer);
        return void res.end();
      }
      res.write(take(Math.round(bytesPerSecond / 4)));
    }, 250);
    res.on("close", () => clearInterval(timer));
  };
}

// Answers only a status (404, 410, 504, ...).
export const statusOnly = (status) => (req, res) =>
  void res.writeHead(status, { "Content-Type": "text/plain" }).end(`${status}`);

// Routes by path prefix: {"/live/": handler, ...}; anything else 404.
export function byPath(routes) {
  return (req, res, body) => {
    const path = new URL(req.url, "http://x").pathname;
    for (const [prefix, handler] of Object.entries(routes)) if (path.startsWith(prefix)) return handler(req, res, body);
    res.writeHead(404).end();
  };
}

export const RADIO_HOSTS = ["radio.example", "stall.radio.example"];

// The stations' server under RADIO_HOSTS (TLS from a test CA), and `hidden`,
// a server on a loopback address the public-target policy does not list.
// Paths of radio.example: /live/ (a live HLS playlist, CORS open for a page's
// own hls.js), /redirect/ (to /hls-v2/, whose entries are relative),
// /escape/ (entries on `hidden`), /gone-404/, /gone-410/, /slow-504/,
// /stream.mp3 (a 2 KiB tag and 300 bytes of junk first), /end-a.mp3 and
// /end-b.mp3 (end a second after their burst), /aac-as.mp3 (AAC announced as
// MP3); stall.radio.example/stall.mp3 sends nothing. `env(sandbox)` is the
// environment that maps the names.
export async function startRadioStations(media) {
  const hidden = await startServiceFixture({ hosts: { "127.0.0.1": liveHls(media.hls) } });
  const tls = makeTestCa(RADIO_HOSTS);
  const redirect = (to) => (req, res) => void res.writeHead(302, { Location: to }).end();
  const open = (handler) => (req, res, body) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    return handler(req, res, body);
  };
  const fixture = await startServiceFixture({
    tls,
    hosts: {
      "radio.example": byPath({
        "/live/": open(liveHls(media.hls)),
        "/redirect/": redirect("/hls-v2/live.m3u8"),
        "/hls-v2/": liveHls(media.hls),
        "/escape/": liveHls(media.hls, { entry: (n) => `http://127.0.0.1:${hidden.port}/seg-${n}.ts` }),
        "/gone-404/": statusOnly(404),
        "/gone-410/": statusOnly(410),
        "/slow-504/": statusOnly(504),
        "/stream.mp3": icecastStream(media.mp3, { lead: Buffer.concat([id3Tag(2048), junk(300)]) }),
        "/end-a.mp3": icecastStream(media.mp3, { after: "end", endAfterSeconds: 1 }),
        "/end-b.mp3": icecastStream(media.mp3, { after: "end", endAfterSeconds: 1 }),
        // No frame sync within the streamer's scan limit.
        "/aac-as.mp3": icecastStream(media.adts, { burstSeconds: 20 }),
      }),
      "stall.radio.example": byPath({ "/stall.mp3": icecastStream(media.mp3, { burstSeconds: 0, after: "stall" }) }),
    },
  });
  const env = (sandbox) =>
    servicesEnv(sandbox, { hosts: Object.fromEntries(RADIO_HOSTS.map((n) => [n, fixture.port])), ca: tls.caFile });
  return { fixture, hidden, env };
}

// The radio automation hook of a started program's main window.
export function radioHook(driver, pageValue) {
  return {
    play: (station, lines) =>
      pageValue(driver, `return await window.__qirvoAutomation.radio.play(a[0], a[1]);`, station, lines),
    state: () => pageValue(driver, `return window.__qirvoAutomation.radio.state();`),
    stop: () => pageValue(driver, `window.__qirvoAutomation.radio.stop(); return true;`),
    /** The radio's log entries of the latest session. */
    async events() {
      const all = await pageValue(
        driver,
        `return window.__qirvoAutomation.radio.events().map((e) => ({ event: e.event, ...e.fields }));`,
      );
      const last = Math.max(0, ...all.map((e) => e.radioSession ?? 0));
      return all.filter((e) => e.radioSession === last);
    },
  };
}

export const worldStation = (codec = "AAC") => ({ platform: "radio-browser", id: "fixture", codec });
export const streamLine = (url, isHls = url.endsWith(".m3u8")) => ({ url, isHls });
