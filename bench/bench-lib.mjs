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

/** The WebKit web processes among `pid` and the processes below it. */
export function webProcesses(pid) {
  return descendants(pid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProc");
    } catch {
      return false;
    }
  });
}

/** The number of memory mappings of a process (0 once it is gone). */
export function mappingsOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/maps`, "latin1").split("\n").length - 1;
  } catch {
    return 0;
  }
}

/**
 * Ends the run with a clear message when a web process of the program nears
 * the kernel's limit of memory mappings (vm.max_map_count). WebKit's
 * allocator splits its heap into one mapping per few pages; at the limit its
 * page commit fails with EAGAIN, which it retries for ever: the page then
 * spins at full CPU and never answers. Checked every `everyMs`.
 */
export function watchMapLimit(programPid, onLimit, everyMs = 2000) {
  const limit = Number(readFileSync("/proc/sys/vm/max_map_count", "utf8"));
  const timer = setInterval(() => {
    for (const pid of webProcesses(programPid)) {
      const maps = mappingsOf(pid);
      if (maps >= limit - 64) {
        clearInterval(timer);
        onLimit(
          `web process ${pid} holds ${maps} memory mappings of the ${limit} allowed (vm.max_map_count): ` +
            "WebKit's allocator retries its failing madvise for ever from here on; the figures of this run are void",
        );
      }
    }
  }, everyMs);
  timer.unref();
  return () => clearInterval(timer);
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
