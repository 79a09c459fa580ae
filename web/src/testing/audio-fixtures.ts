import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export interface AudioFixtures {
  dir: string;
  mp3: string;
  flac: string;
  m4a: string;
  /** Playlist of a short HLS stream with several segments, beside its segments. */
  hls: string;
  /** A file that claims to be audio but holds no frames. */
  empty: string;
}

/**
 * Makes short test tones with ffmpeg: a 6-second 440 Hz sine in MP3, FLAC and
 * AAC-in-MP4, and the same tone as an HLS stream of 2-second segments.
 */
export async function makeAudioFixtures(dir: string, seconds = 6): Promise<AudioFixtures> {
  await mkdir(join(dir, "hls"), { recursive: true });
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
  const out: AudioFixtures = {
    dir,
    mp3: join(dir, "tone.mp3"),
    flac: join(dir, "tone.flac"),
    m4a: join(dir, "tone.m4a"),
    hls: join(dir, "hls", "index.m3u8"),
    empty: join(dir, "empty.mp3"),
  };
  await Promise.all([
    run("ffmpeg", [...tone, "-c:a", "libmp3lame", "-b:a", "128k", out.mp3]),
    run("ffmpeg", [...tone, "-c:a", "flac", out.flac]),
    run("ffmpeg", [...tone, "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", out.m4a]),
    run("ffmpeg", [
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
      out.hls,
    ]),
    run("ffmpeg", [
      ...tone.slice(0, 6),
      "-f",
      "lavfi",
      "-i",
      "anullsrc=r=44100:cl=mono",
      "-t",
      "0",
      "-c:a",
      "libmp3lame",
      out.empty,
    ]),
  ]);
  return out;
}
