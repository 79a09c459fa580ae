// One lyric text in the LRC format (optionally with a text of translated
// lines) as timed lines: which line is current at a position, and the lines
// written back as LRC or plain text.
import type { MusicItem } from "@/shared/music/records";

export type LyricItem = {
  /** Seconds from the start of the track. */
  time: number;
  /** The line's text, trimmed; may be empty. */
  lrc: string;
  /** Position in the sorted list, from 0. */
  index: number;
  /** Only on lines of a parser that has a translation; "" where none matches. */
  translation?: string;
};

export type LyricMeta = Record<string, string | number>;

export interface LrcParserOptions {
  musicItem?: MusicItem | null;
  translation?: string | null;
}

const TIME_TAG = /\[[\d:.]+\]/g;
// One match per line: from the first "[" to the last "]" of that line.
const META_TAG = /\[(.+):(.+)\]/g;

/** Seconds of a time tag: fields split at ":" folded from the left (×60). */
function tagTime(tag: string): number {
  return tag
    .slice(1, -1)
    .split(":")
    .reduce((value, field) => value * 60 + Number(field), 0);
}

function parseMeta(head: string): LyricMeta {
  const meta: LyricMeta = {};
  const text = head.trim();
  if (!text) return meta;
  for (const match of text.matchAll(META_TAG)) {
    const key = match[1];
    const value = match[2];
    if (key === "offset") {
      // A value that is not a number counts as no offset: it must not make
      // every lookup fail.
      const ms = Number(value);
      meta.offset = Number.isFinite(ms) ? ms / 1000 : 0;
    } else {
      meta[key] = value;
    }
  }
  return meta;
}

function parseLyric(raw: string): { items: LyricItem[]; meta: LyricMeta } {
  const text = raw.trim();
  const tags = text.match(TIME_TAG) ?? [];
  const segments = text.split(TIME_TAG);
  const meta = parseMeta(segments[0] ?? "");
  const items: Array<{ time: number; lrc: string }> = [];
  let cursor = 1;
  for (let t = 0; t < tags.length;) {
    let following = 0;
    while (cursor < segments.length && segments[cursor] === "" && t + following + 1 < tags.length) {
      following += 1;
      cursor += 1;
    }
    const lrc = (segments[cursor] ?? "").trim();
    for (let k = 0; k <= following; k++) items.push({ time: tagTime(tags[t + k]), lrc });
    cursor += 1;
    t += following + 1;
  }
  // Lines whose time is not finite ([1..2], [:]) cannot be placed: dropped.
  const timed = items.filter((item) => Number.isFinite(item.time));
  // A stable sort: equal times keep their text order.
  timed.sort((a, b) => a.time - b.time);
  let result: LyricItem[] = timed.map((item, index) => ({ ...item, index }));
  if (result.length === 0 && text) {
    result = text.split("\n").map((line, index) => ({ time: 0, lrc: line, index }));
  }
  return { items: result, meta };
}

/** [mm:ss.xx] of a time in seconds, rounded to the hundredth with carry. */
export function timeToLrctime(seconds: number): string {
  const hundredths = Math.round(seconds * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = hundredths - minutes * 6000;
  const secs = Math.floor(rest / 100);
  const frac = rest - secs * 100;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `[${pad(minutes)}:${pad(secs)}.${pad(frac)}]`;
}

export class LrcParser {
  private readonly lrcItems: LyricItem[];
  private readonly meta: LyricMeta;
  private readonly item: MusicItem | null;
  readonly hasTranslation: boolean;

  constructor(rawText: string | null | undefined, options: LrcParserOptions = {}) {
    this.item = options.musicItem ?? null;
    let raw = rawText ?? "";
    let translation = options.translation ?? "";
    if (!raw && translation) {
      raw = translation;
      translation = "";
    }
    const parsed = parseLyric(raw);
    this.lrcItems = parsed.items;
    this.meta = parsed.meta;
    let hasTranslation = false;
    if (translation) {
      const translated = parseLyric(translation).items;
      if (translated.length > 0) {
        hasTranslation = true;
        let j = 0;
        for (const item of this.lrcItems) {
          while (j < translated.length - 1 && translated[j].time < item.time) j += 1;
          item.translation = translated[j].time === item.time ? translated[j].lrc : "";
        }
      }
    }
    this.hasTranslation = hasTranslation;
  }

  get musicItem(): MusicItem | null {
    return this.item;
  }

  getLyricItems(): LyricItem[] {
    return this.lrcItems;
  }

  getMeta(): LyricMeta {
    return this.meta;
  }

  /** The last line whose time is at or before the position, the offset tag applied. */
  getPosition(seconds: number): LyricItem | null {
    const offset = typeof this.meta.offset === "number" ? this.meta.offset : 0;
    const p = seconds - offset;
    const items = this.lrcItems;
    if (items.length === 0 || p < items[0].time) return null;
    let lo = 0;
    let hi = items.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (items[mid].time <= p) lo = mid + 1;
      else hi = mid - 1;
    }
    return items[hi];
  }

  toString(options: { type?: "raw" | "translation"; withTimestamp?: boolean } = {}): string {
    const type = options.type ?? "raw";
    const withTimestamp = options.withTimestamp ?? true;
    return this.lrcItems
      .map((item) => {
        const text = type === "raw" ? item.lrc : (item.translation ?? "");
        return withTimestamp ? `${timeToLrctime(item.time)} ${text}` : text;
      })
      .join("\r\n");
  }
}
