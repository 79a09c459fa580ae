// Lyric figures measured in the real program (under Xvfb, driven by
// WebKitWebDriver like the end-to-end tests), each as a ratio to a baseline
// measured in the same page in paired rounds:
//   - parsing a 5,000-line LRC with a 5,000-line translation, against
//     JSON.parse of the same lines as records (the cheapest way the lines
//     could arrive);
//   - the line lookup of one position update (binary search over 5,000
//     lines), against reading one array element by a computed index;
//   - the desktop lyric page's main-thread time per second while a song
//     plays (progress once a second, a new line every 2 s, a line wide
//     enough to scroll), against the same page idle. Busy time is what a
//     10 ms heartbeat in the page loses to other work.
// Run: xvfb-run -a dbus-run-session -- node bench/lyric_bench.mjs
// (after scripts/build.sh).
import { runCleanups, sleep, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../tests/e2e/lib/program.mjs";

const ROUNDS = 7;
const summary = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: +s[0].toFixed(4), median: +s[Math.floor(s.length / 2)].toFixed(4), max: +s[s.length - 1].toFixed(4) };
};

const sandbox = makeSandbox({ config: { "lyric.enableDesktopLyric": true } });
try {
  const { driver } = await startDriven(sandbox);
  await driver.manage().setTimeouts({ script: 300_000 });
  const run = (body, ...args) => pageValue(driver, body, ...args);
  await waitFor("the player", async () => (await inPage(driver, `return !!window.__qirvoAutomation;`)).v, {
    timeoutMs: 30_000,
  });
  const main = await driver.getWindowHandle();

  // 1, 2: parser and lookup, paired rounds in the main page.
  const figures = await run(`
    const { LrcParser } = window.__qirvoAutomation;
    const tag = (s) => { const m = Math.floor(s / 60), r = s - m * 60; return "[" + String(m).padStart(2, "0") + ":" + r.toFixed(2).padStart(5, "0") + "]"; };
    const lines = [], trans = [], records = [];
    for (let i = 0; i < 5000; i++) {
      const t = i * 2.5 + 0.37;
      lines.push(tag(t) + "第" + i + "行歌词 line " + i);
      trans.push(tag(t) + "translation of line " + i);
      records.push({ time: t, lrc: "第" + i + "行歌词 line " + i, translation: "translation of line " + i });
    }
    const raw = "[ti:Bench]\\n[ar:Bench]\\n" + lines.join("\\n"), tr = trans.join("\\n"), json = JSON.stringify(records);
    const parse = [], parseBase = [], lookup = [], lookupBase = [];
    const parser = new LrcParser(raw, { translation: tr });
    const items = parser.getLyricItems();
    const N = 200000, span = 12500;
    let sink = 0;
    for (let round = 0; round < ${ROUNDS}; round++) {
      let t0 = performance.now(); for (let k = 0; k < 5; k++) sink += new LrcParser(raw, { translation: tr }).getLyricItems().length; parse.push((performance.now() - t0) / 5);
      t0 = performance.now(); for (let k = 0; k < 5; k++) sink += JSON.parse(json).length; parseBase.push((performance.now() - t0) / 5);
      t0 = performance.now(); for (let k = 0; k < N; k++) sink += parser.getPosition((k * 7.31) % span)?.index ?? 0; lookup.push((performance.now() - t0) / N * 1e6);
      t0 = performance.now(); for (let k = 0; k < N; k++) sink += items[Math.floor(((k * 7.31) % span) / 2.5)]?.index ?? 0; lookupBase.push((performance.now() - t0) / N * 1e6);
    }
    return { parse, parseBase, lookup, lookupBase, sink };`);
  const ratio = (a, b) => a.map((x, i) => x / b[i]);
  console.log(
    "parse 5,000 lines + translation, ms:",
    summary(figures.parse),
    "baseline JSON.parse ms:",
    summary(figures.parseBase),
    "ratio:",
    summary(ratio(figures.parse, figures.parseBase)),
  );
  console.log(
    "lookup per position update, ns:",
    summary(figures.lookup),
    "baseline index ns:",
    summary(figures.lookupBase),
    "ratio:",
    summary(ratio(figures.lookup, figures.lookupBase)),
  );

  // 3: the desktop lyric page while a song plays, against the page idle.
  let lyricHandle = null;
  for (const h of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(h);
    if ((await inPage(driver, `return document.body.dataset.window;`)).v === "lyric") lyricHandle = h;
  }
  const heartbeat = (ms) => `
    const end = performance.now() + ${ms}; let lost = 0, last = performance.now();
    await new Promise((done) => { const beat = () => { const now = performance.now(); lost += Math.max(0, now - last - 10); last = now;
      if (now >= end) done(); else setTimeout(beat, 10); }; setTimeout(beat, 10); });
    return lost / ${ms} * 100;`;
  const SONG = { platform: "bench", id: "1", title: "Bench", artist: "Bench", album: "", duration: 600, artwork: null };
  const LONG = "这是一句很长很长的歌词用来测试横向滚动的效果，".repeat(4);
  const full = Array.from({ length: 300 }, (_, i) => ({ time: i * 2, lrc: LONG + i, index: i }));
  const busy = [],
    idle = [];
  for (let round = 0; round < 5; round++) {
    await driver.switchTo().window(lyricHandle);
    idle.push(await run(heartbeat(5000)));
    // Playing: the main page publishes as the player does while the lyric
    // page measures.
    await driver.switchTo().window(main);
    await run(
      `
      const emit = (state) => window.__QIRVO_IPC__.emit("ovane-app-state-sync", { v: 1, from: "main", full: false, state });
      await emit({ musicItem: a[0], playerState: 1, fullLyric: a[1], currentLrc: a[1][0], progress: { currentTime: 0, duration: 600 } });
      let t = 0; window.__benchTimer = setInterval(() => { t += 1;
        const line = a[1][Math.floor(t / 2)]; const update = { progress: { currentTime: t, duration: 600 } };
        if (t % 2 === 0) update.currentLrc = line; emit(update); }, 1000);
      return true;`,
      SONG,
      full,
    );
    await driver.switchTo().window(lyricHandle);
    busy.push(await run(heartbeat(5000)));
    await driver.switchTo().window(main);
    await run(`clearInterval(window.__benchTimer); return true;`);
    await sleep(500);
  }
  console.log(
    "lyric page main-thread busy %, playing:",
    summary(busy),
    "idle:",
    summary(idle),
    "difference (points):",
    summary(busy.map((b, i) => b - idle[i])),
  );
} finally {
  await runCleanups();
}
