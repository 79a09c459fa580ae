// Small pieces the real-program benchmarks share: the summary of a series,
// the process tree of the program (UI, web and network processes) and the
// moment the main shell is painted.
import { readFileSync, readdirSync } from "node:fs";

/**
 * Page-side expression for `count` songs of a realistic mix (two platforms,
 * Chinese and Latin texts, cover and media URLs); `count` must be in scope.
 */
export const SONGS_IN_PAGE = `Array.from({ length: count }, (_, i) => ({
       platform: i % 3 === 0 ? "本地" : "kw", id: String(100000 + i), title: "夜曲 Nocturne " + i,
       artist: "周杰伦 / Artist " + (i % 500), album: "十一月的萧邦 Album " + (i % 2000), duration: 180 + (i % 240),
       artwork: "https://img.example.invalid/star/albumcover/500/" + (i % 9000) + ".jpg",
       url: i % 3 === 0 ? undefined : "https://music.example.invalid/" + i + ".mp3" }))`;

/** min, median (the mean of the two middle values for an even count) and max. */
export function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return { min: s[0], median: s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2, max: s.at(-1) };
}

/** `pid` and every process below it, from /proc's children lists. */
export function descendants(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${out[i]}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      try {
        const kids = readFileSync(`/proc/${out[i]}/task/${t}/children`, "utf8").trim();
        if (kids) out.push(...kids.split(/\s+/).map(Number));
      } catch {}
    }
  }
  return [...new Set(out)];
}

/**
 * Page script text that sets `window.__shellPaintedAt` (once): a promise of
 * the epoch time of the first frame after the main shell's sidebar, top bar
 * and player bar exist.
 */
export const SHELL_PAINTED = `
  const shellReady = () => document.querySelector(".l-sidebar") && document.querySelector(".l-topbar") && document.querySelector(".l-player-bar");
  if (!window.__shellPaintedAt) {
    window.__shellPaintedAt = new Promise((resolve) => {
      const done = () => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
      if (shellReady()) return done();
      const obs = new MutationObserver(() => { if (shellReady()) { obs.disconnect(); done(); } });
      obs.observe(document.documentElement, { childList: true, subtree: true });
    });
  }`;
