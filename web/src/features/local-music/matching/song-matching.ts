// Finding a song again on other sources: text normalisation, the candidate
// score with its threshold, the search queries and the general match across
// plugins.
import { LOCAL_PLATFORM, type MusicItem } from "@/shared/music/records";

export const UNKNOWN_ARTISTS = new Set(["<unknown>", "unknown", "未知歌手", "未知艺人", "群星", "various artists"]);
export const VERSION_WORDS = [
  "伴奏",
  "instrumental",
  "karaoke",
  "dj",
  "remix",
  "纯音乐",
  "live",
  "现场",
  "翻唱",
  "cover",
  "acapella",
  "清唱",
  "片段",
  "试听",
  "铃声",
];
export const MAX_QUERIES = 4;
export const CANDIDATES_PER_PLUGIN = 2;
export const SCORE_THRESHOLD = 60;

export interface MatchQuery {
  title: string;
  artist: string;
  keyword: string;
}

export interface MatchCandidate {
  title?: unknown;
  artist?: unknown;
  duration?: unknown;
  [field: string]: unknown;
}

export function normalize(text: unknown): string {
  if (typeof text !== "string") return "";
  return text
    .toLowerCase()
    .replace(/\u3000/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function compact(text: string): string {
  return text.replace(/[\s`"'.,，&、()（）~\-<>|/[\]!！]/g, "");
}

export function stripBrackets(text: string): string {
  return text
    .replace(/[(（[【][^)）\]】]*[)）\]】]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

export function artistList(text: unknown): string[] {
  if (typeof text !== "string") return [];
  return text
    .split(/[/,，、&;]/)
    .map(normalize)
    .filter((a) => a !== "" && !UNKNOWN_ARTISTS.has(a));
}

export function artistKey(text: unknown): string {
  return artistList(text).join(" / ");
}

export function dashSplit(text: string): [string, string] | null {
  const m = /^(.*?)\s*[-–—]\s*(.*)$/.exec(text);
  if (!m) return null;
  const a = m[1].trim();
  const b = m[2].trim();
  return a && b ? [a, b] : null;
}

export function fileStemOf(path: unknown): string {
  if (typeof path !== "string") return "";
  const base = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base).trim();
}

export function durationSeconds(value: unknown): number {
  const scale = (n: number) => Math.round(n > 36000 ? n / 1000 : n);
  if (typeof value === "number") return Number.isFinite(value) && value > 0 ? scale(value) : -1;
  if (typeof value !== "string") return -1;
  const text = value.trim();
  if (/^\d+(\.\d+)?$/.test(text)) {
    const n = Number(text);
    return n > 0 ? scale(n) : -1;
  }
  const parts = text.split(":");
  if (parts.length < 2 || parts.length > 3 || parts.some((p) => !/^\d+(\.\d+)?$/.test(p.trim()))) return -1;
  const nums = parts.map(Number);
  return Math.round(nums.length === 2 ? nums[0] * 60 + nums[1] : nums[0] * 3600 + nums[1] * 60 + nums[2]);
}

export function looselyEqual(a: string, b: string): boolean {
  if (a === b) return true;
  const [short, long] = a.length <= b.length ? [a, b] : [b, a];
  return short.length >= 2 && long.includes(short) && short.length * 2 >= long.length;
}

export function scoreCandidate(
  title: unknown,
  artist: unknown,
  duration: number,
  candidate: MatchCandidate,
): number | null {
  const q = normalize(title);
  const c = normalize(candidate?.title);
  if (!q || !c) return null;
  const qs = stripBrackets(q);
  const cs = stripBrackets(c);
  let score: number;
  if (q === c) score = 100;
  else if (compact(q) !== "" && compact(q) === compact(c)) score = 92;
  else if (qs !== "" && qs === cs) score = 75;
  else if (looselyEqual(c, q)) score = 45;
  else if (qs !== "" && cs !== "" && looselyEqual(qs, cs)) score = 35;
  else return null;

  if (VERSION_WORDS.some((w) => c.includes(w) && !q.includes(w))) score -= 65;

  if (typeof artist === "string" && artist.trim() !== "") {
    const A = artistList(artist);
    const B = artistList(candidate.artist);
    if ([...A].sort().join("、") === [...B].sort().join("、")) score += 55;
    else if (A.some((a) => B.some((b) => a === b || a.includes(b) || b.includes(a)))) score += 45;
    else score -= 25;
  }

  const cd = durationSeconds(candidate.duration);
  if (duration > 0 && cd > 0) {
    const diff = Math.abs(duration - cd);
    if (diff <= 5) score += 35;
    else if (diff <= 10) score += 15;
    else if (diff > 20) score -= 65;
  }
  return score;
}

export function rankCandidates<T extends MatchCandidate>(
  candidates: unknown,
  title: unknown,
  artist: unknown,
  duration: number,
  thresholded: boolean,
): T[] {
  if (!Array.isArray(candidates) || candidates.length === 0) return [];
  const scored = (candidates as T[]).map((candidate, index) => ({
    candidate,
    index,
    score: scoreCandidate(title, artist, duration, candidate),
  }));
  const kept = thresholded
    ? scored.filter((s) => s.score !== null && s.score >= SCORE_THRESHOLD)
    : scored.map((s) => ({ ...s, score: s.score ?? -s.index }));
  return kept.sort((a, b) => (b.score as number) - (a.score as number) || a.index - b.index).map((s) => s.candidate);
}

export function buildMatchQueries(song: Partial<MusicItem>): MatchQuery[] {
  const out: MatchQuery[] = [];
  const seen = new Set<string>();
  const add = (title: string, artist: string) => {
    const t = title.trim();
    if (!t || out.length >= MAX_QUERIES) return;
    const key = t + "\u0000" + artist;
    if (seen.has(key)) return;
    seen.add(key);
    out.push({ title: t, artist, keyword: artist ? `${t} ${artist}` : t });
  };
  const title = typeof song.title === "string" ? song.title.trim() : "";
  const artist = artistKey(song.artist);
  add(title, artist);
  const split = dashSplit(title);
  if (!artist && split) {
    add(split[1], split[0]);
    add(split[0], split[1]);
  }
  const stem = fileStemOf(song.localPath);
  if (stem && stem !== title) {
    const stemSplit = dashSplit(stem);
    if (stemSplit) {
      add(stemSplit[1], stemSplit[0]);
      add(stemSplit[0], stemSplit[1]);
    } else if (!artist) add(stem, "");
  }
  return out.slice(0, MAX_QUERIES);
}

export interface MatchOptions<R> {
  musicItem: MusicItem;
  plugins: Array<{ platform: string }>;
  searchType: string;
  callPluginMethod(call: { platform: string; method: string; args: unknown[] }): Promise<unknown>;
  excludeOwnPlatform?: boolean;
  extract(candidate: MusicItem, platform: string): Promise<R | null> | R | null;
}

export interface MatchResult<R> {
  result: R;
  candidate: MusicItem;
  platform: string;
}

export async function matchMusicItem<R>(options: MatchOptions<R>): Promise<MatchResult<R> | null> {
  const queries = buildMatchQueries(options.musicItem);
  if (queries.length === 0 || options.plugins.length === 0) return null;
  const duration = durationSeconds(options.musicItem.duration);
  const excludeOwn = options.excludeOwnPlatform ?? true;
  for (const query of queries) {
    for (const { platform } of options.plugins) {
      if (platform === LOCAL_PLATFORM || (excludeOwn && platform === options.musicItem.platform)) continue;
      try {
        const answer = (await options.callPluginMethod({
          platform,
          method: "search",
          args: [query.keyword, 1, options.searchType],
        })) as { data?: unknown } | null;
        const ranked = rankCandidates<MusicItem>(answer?.data, query.title, query.artist, duration, true).slice(
          0,
          CANDIDATES_PER_PLUGIN,
        );
        for (const candidate of ranked) {
          const result = await options.extract(candidate, platform);
          if (result !== null && result !== undefined) return { result, candidate, platform };
        }
      } catch {
        // a failing plugin is skipped
      }
    }
  }
  return null;
}
