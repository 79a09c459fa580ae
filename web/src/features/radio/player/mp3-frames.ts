// MPEG audio Layer III frames in a live byte stream (MPEG-1, MPEG-2 and
// MPEG-2.5): headers read as ISO/IEC 11172-3 and 13818-3 define them, and an
// aligner that cuts an endless stream into whole frames, skipping an ID3v2
// tag and junk at the start and resynchronising after damage, so that each
// block handed to a source buffer starts and ends on a frame boundary.

export class Mp3StreamError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "Mp3StreamError";
  }
}

export interface Mp3FrameHeader {
  version: 1 | 2 | 2.5;
  bitrateKbps: number;
  sampleRate: number;
  padding: boolean;
  channels: 1 | 2;
  frameLength: number;
}

// Layer III bitrates (kbps) by index 1..14.
const BITRATES_V1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const BITRATES_V2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const SAMPLE_RATES: Record<number, readonly number[]> = {
  3: [44100, 48000, 32000], // MPEG-1
  2: [22050, 24000, 16000], // MPEG-2
  0: [11025, 12000, 8000], // MPEG-2.5
};

/** The frame header at `offset`, or null when the four bytes there are not a valid Layer III header. */
export function parseMp3FrameHeader(bytes: Uint8Array, offset = 0): Mp3FrameHeader | null {
  if (offset + 4 > bytes.length) return null;
  const b1 = bytes[offset + 1];
  const b2 = bytes[offset + 2];
  if (bytes[offset] !== 0xff || (b1 & 0xe0) !== 0xe0) return null;
  const versionBits = (b1 >> 3) & 3;
  if (versionBits === 1) return null;
  if (((b1 >> 1) & 3) !== 1) return null; // Layer III
  const bitrateIndex = b2 >> 4;
  const rateIndex = (b2 >> 2) & 3;
  if (bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const mpeg1 = versionBits === 3;
  const bitrateKbps = (mpeg1 ? BITRATES_V1 : BITRATES_V2)[bitrateIndex];
  const sampleRate = SAMPLE_RATES[versionBits][rateIndex];
  const padding = (b2 & 2) !== 0;
  const frameLength = Math.floor(((mpeg1 ? 144 : 72) * bitrateKbps * 1000) / sampleRate) + (padding ? 1 : 0);
  if (frameLength < 4) return null;
  return {
    version: mpeg1 ? 1 : versionBits === 2 ? 2 : 2.5,
    bitrateKbps,
    sampleRate,
    padding,
    channels: bytes[offset + 3] >> 6 === 3 ? 1 : 2,
    frameLength,
  };
}

export const MP3_SCAN_LIMIT = 262_144;
export const MP3_PENDING_LIMIT = 524_288;

export interface AlignedBlock {
  /** Whole frames, ready to append. */
  bytes: Uint8Array;
  /** Bytes dropped before the first frame (tag excluded) when this block locked the stream, else 0. */
  skipped: number;
}

/** Where a run of `count` frames starts at `at`: true, false, or "more" when the data ends first. */
function framesFollow(data: Uint8Array, at: number, count: number): boolean | "more" {
  let position = at;
  for (let i = 0; i < count; i++) {
    if (position + 4 > data.length) return "more";
    const header = parseMp3FrameHeader(data, position);
    if (!header) return false;
    position += header.frameLength;
  }
  return true;
}

export class Mp3FrameAligner {
  private pending: Uint8Array = new Uint8Array(0);
  private locked = false;
  private readonly scanLimit: number;

  constructor(scanLimit = MP3_SCAN_LIMIT) {
    this.scanLimit = scanLimit;
  }

  get isLocked(): boolean {
    return this.locked;
  }

  /** Takes one chunk; answers the whole frames it completes (null when none yet). */
  push(chunk: Uint8Array): AlignedBlock | null {
    this.append(chunk);
    let skipped = 0;
    if (!this.locked) {
      const start = this.findLock();
      if (start === null) {
        this.guard();
        return null;
      }
      skipped = start.skipped;
      this.pending = this.pending.subarray(start.at);
      this.locked = true;
    }
    const out = this.takeFrames();
    this.guard();
    return out.length > 0 || skipped > 0 ? { bytes: out, skipped } : null;
  }

  // Chunks are the caller's to give away (a fetch reader hands out fresh
  // ones): they are kept and handed on without copies wherever possible.
  private append(chunk: Uint8Array): void {
    if (this.pending.length === 0) {
      this.pending = chunk;
      return;
    }
    const joined = new Uint8Array(this.pending.length + chunk.length);
    joined.set(this.pending);
    joined.set(chunk, this.pending.length);
    this.pending = joined;
  }

  private guard(): void {
    if (!this.locked && this.pending.length > this.scanLimit)
      throw new Mp3StreamError("MP3 frame sync exceeded scan limit");
    if (this.pending.length > MP3_PENDING_LIMIT) throw new Mp3StreamError("MP3 pending buffer exceeded limit");
  }

  /** The ID3v2 tag's length at the start: a number, 0 for none, or null when more data must come first. */
  private tagLength(): number | null {
    const d = this.pending;
    const id3 = [0x49, 0x44, 0x33];
    for (let i = 0; i < Math.min(3, d.length); i++) if (d[i] !== id3[i]) return 0;
    if (d.length < 10) return null;
    for (let i = 6; i < 10; i++) if (d[i] >= 128) return 0;
    const size = (d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9];
    const total = 10 + size;
    return total > d.length ? null : total;
  }

  private findLock(): { at: number; skipped: number } | null {
    const tag = this.tagLength();
    if (tag === null) return null;
    const d = this.pending;
    for (let at = tag; at + 4 <= d.length; at++) {
      if (d[at] !== 0xff) continue;
      const run = framesFollow(d, at, 3);
      if (run === true) return { at, skipped: at - tag };
      if (run === "more") return null;
    }
    return null;
  }

  private takeFrames(): Uint8Array {
    const d = this.pending;
    const blocks: Uint8Array[] = [];
    let start = 0;
    let position = 0;
    for (;;) {
      if (position + 4 > d.length) break;
      const header = parseMp3FrameHeader(d, position);
      if (header) {
        if (position + header.frameLength > d.length) break;
        position += header.frameLength;
        continue;
      }
      // Damage: hand out the frames before it, then find a place followed by two valid frames.
      if (position > start) blocks.push(d.subarray(start, position));
      let resync: number | "wait" | null = null;
      for (let at = position + 1; at + 4 <= d.length; at++) {
        if (d[at] !== 0xff) continue;
        const run = framesFollow(d, at, 2);
        if (run === true) {
          resync = at;
          break;
        }
        if (run === "more") {
          resync = "wait";
          position = at;
          break;
        }
      }
      if (resync === null) {
        const keepFrom = Math.max(position, d.length - 3);
        this.pending = d.slice(keepFrom);
        return concat(blocks);
      }
      if (resync === "wait") {
        this.pending = d.slice(position);
        return concat(blocks);
      }
      start = position = resync;
    }
    if (position > start) blocks.push(d.subarray(start, position));
    this.pending = d.slice(position);
    return concat(blocks);
  }
}

function concat(blocks: Uint8Array[]): Uint8Array {
  if (blocks.length === 1) return blocks[0];
  const total = blocks.reduce((sum, b) => sum + b.length, 0);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const b of blocks) {
    out.set(b, offset);
    offset += b.length;
  }
  return out;
}
