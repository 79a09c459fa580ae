import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeTempDir } from "@/testing/temp-dir";
import { MP3_SCAN_LIMIT, Mp3FrameAligner, Mp3StreamError, parseMp3FrameHeader } from "./mp3-frames";

const run = promisify(execFile);

/** Tones made by lame (through ffmpeg) at one sample rate of each MPEG version, no tag, no Xing frame. */
const VERSIONS = [
  { version: 1, sampleRate: 44100, bitrate: "128k" },
  { version: 2, sampleRate: 22050, bitrate: "32k" },
  { version: 2.5, sampleRate: 11025, bitrate: "16k" },
] as const;

let dir: string;
let cleanup: () => Promise<void>;
const encoded = new Map<number, Uint8Array>();

beforeAll(async () => {
  ({ dir, cleanup } = await makeTempDir("mp3-frames-"));
  for (const v of VERSIONS) {
    const file = join(dir, `tone-${v.sampleRate}.mp3`);
    await run("ffmpeg", [
      ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi"],
      ...["-i", `sine=frequency=440:duration=3:sample_rate=${v.sampleRate}`],
      ...["-c:a", "libmp3lame", "-b:a", v.bitrate, "-write_xing", "0", "-id3v2_version", "0", file],
    ]);
    encoded.set(v.sampleRate, new Uint8Array(await readFile(file)));
  }
});
afterAll(() => cleanup());

function id3Tag(bodyLength: number): Uint8Array {
  const tag = new Uint8Array(10 + bodyLength);
  tag.set([0x49, 0x44, 0x33, 4, 0, 0]);
  tag.set([(bodyLength >> 21) & 127, (bodyLength >> 14) & 127, (bodyLength >> 7) & 127, bodyLength & 127], 6);
  tag.fill(0xff, 10); // a tag body full of sync-looking bytes must be skipped whole
  return tag;
}

/** Bytes that never form a frame sync. */
const junk = (n: number) => Uint8Array.from({ length: n }, (_, i) => i % 128);

const join3 = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

/** Feeds `data` in chunks of varying size; answers the output and the skipped count. */
function feed(aligner: Mp3FrameAligner, data: Uint8Array, sizes = [1, 7, 333, 4096, 2]) {
  const out: Uint8Array[] = [];
  let skipped = 0;
  for (let at = 0, i = 0; at < data.length; i++) {
    const size = sizes[i % sizes.length];
    const block = aligner.push(data.subarray(at, at + size));
    at += size;
    if (block) {
      out.push(block.bytes);
      skipped += block.skipped;
    }
  }
  return { bytes: join3(...out), skipped };
}

function frameVersions(bytes: Uint8Array) {
  const seen = new Set<string>();
  let at = 0;
  while (at < bytes.length) {
    const header = parseMp3FrameHeader(bytes, at);
    if (!header) throw new Error(`no frame at ${at}`);
    seen.add(`${header.version}/${header.sampleRate}`);
    at += header.frameLength;
  }
  return { seen: [...seen], end: at };
}

describe("Mp3FrameAligner on lame output", () => {
  it.each(VERSIONS)("MPEG-$version: skips a 2 KiB tag and junk, hands out exactly the frames", (v) => {
    const mp3 = encoded.get(v.sampleRate)!;
    const aligner = new Mp3FrameAligner();
    const { bytes, skipped } = feed(aligner, join3(id3Tag(2048), junk(300), mp3));
    expect(skipped).toBe(300);
    // Every whole frame of the file, except the last one, which no later header confirms.
    expect(bytes).toEqual(mp3.subarray(0, bytes.length));
    expect(mp3.length - bytes.length).toBeLessThanOrEqual(parseMp3FrameHeader(mp3, 0)!.frameLength + 1);
    expect(frameVersions(bytes)).toEqual({ seen: [`${v.version}/${v.sampleRate}`], end: bytes.length });
  });

  it("resynchronises after damage in the middle and drops only the damage", () => {
    const mp3 = encoded.get(44100)!;
    const starts: number[] = [];
    for (let at = 0; parseMp3FrameHeader(mp3, at); at += parseMp3FrameHeader(mp3, at)!.frameLength) starts.push(at);
    // The eleventh frame is cut after 5 bytes; junk follows, then the stream goes on at the fourteenth.
    const damaged = join3(mp3.subarray(0, starts[10] + 5), junk(500), mp3.subarray(starts[13]));
    const { bytes } = feed(new Mp3FrameAligner(), damaged);
    // The ten whole frames come out as they were, the stub (it claims a whole
    // frame's length) as one frame, then the stream from the fourteenth frame.
    const stub = parseMp3FrameHeader(mp3, starts[10])!.frameLength;
    expect(bytes.subarray(0, starts[10])).toEqual(mp3.subarray(0, starts[10]));
    const rest = bytes.subarray(starts[10] + stub);
    expect(rest).toEqual(mp3.subarray(starts[13], starts[13] + rest.length));
    expect(mp3.length - (starts[13] + rest.length)).toBeLessThanOrEqual(418);
    expect(frameVersions(bytes).end).toBe(bytes.length);
  });

  it("gives up on a stream without three frames in a row within the scan limit", () => {
    const aligner = new Mp3FrameAligner();
    expect(() => feed(aligner, junk(MP3_SCAN_LIMIT + 1), [65536])).toThrow(Mp3StreamError);
    expect(() => new Mp3FrameAligner().push(junk(MP3_SCAN_LIMIT))).not.toThrow();
  });
});

describe("parseMp3FrameHeader", () => {
  it.each([
    ["MPEG-1 128 kbps 44.1 kHz", [0xff, 0xfb, 0x90, 0x00], 417],
    ["MPEG-1 padded", [0xff, 0xfb, 0x92, 0x00], 418],
    ["MPEG-2 32 kbps 22.05 kHz", [0xff, 0xf3, 0x40, 0xc0], 104],
    ["MPEG-2.5 8 kbps 8 kHz", [0xff, 0xe3, 0x18, 0xc0], 72],
    ["reserved version", [0xff, 0xeb, 0x90, 0x00], null],
    ["Layer II", [0xff, 0xfd, 0x90, 0x00], null],
    ["free bitrate", [0xff, 0xfb, 0x00, 0x00], null],
    ["bitrate index 15", [0xff, 0xfb, 0xf0, 0x00], null],
    ["sample rate index 3", [0xff, 0xfb, 0x9c, 0x00], null],
    ["no sync", [0xff, 0x7b, 0x90, 0x00], null],
    ["three bytes", [0xff, 0xfb, 0x90], null],
  ])("%s", (_, bytes, length) => {
    expect(parseMp3FrameHeader(Uint8Array.from(bytes))?.frameLength ?? null).toBe(length);
  });
});
