// The service layer's figures in the real program: a data-file save of
// 10,000 and 100,000 song records through the host's file commands (the
// store's own write path: stringify, fs_mkdir, fs_write_file) with the page's
// main-loop stall, and 1,000 logger calls until all are in playback.log.
// Run: xvfb-run -a dbus-run-session -- node bench/web/real-program.mjs
import { runCleanups, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../../tests/e2e/lib/program.mjs";

const body = `
  const [count] = a;
  const songs = [];
  for (let i = 0; i < count; i++) {
    songs.push({
      platform: i % 3 === 0 ? "本地" : "kw",
      id: String(100000 + i),
      title: "夜曲 Nocturne " + i,
      artist: "周杰伦 / Artist " + (i % 500),
      album: "十一月的萧邦 Album " + (i % 2000),
      duration: 180 + (i % 240),
      artwork: "https://img.example.invalid/star/albumcover/500/" + (i % 9000) + ".jpg",
      url: i % 3 === 0 ? undefined : "https://music.example.invalid/" + i + ".mp3",
      localPath: i % 3 === 0 ? "/home/user/Music/Artist " + (i % 500) + "/夜曲 " + i + ".flac" : undefined,
    });
  }
  const doc = { version: 1, items: songs };
  const fsu = window["@infra/fs-util"];
  const folder = window.globalContext.appPath.userData + "/qirvo-player-data";
  let last = performance.now(), maxStall = 0, running = true;
  const ch = new MessageChannel();
  ch.port1.onmessage = () => { const now = performance.now(); maxStall = Math.max(maxStall, now - last); last = now; if (running) ch.port2.postMessage(0); };
  ch.port2.postMessage(0);
  await new Promise((r) => setTimeout(r, 20));
  maxStall = 0;
  const t0 = performance.now();
  const text = JSON.stringify(doc);
  const t1 = performance.now();
  await fsu.mkdir(folder);
  await fsu.writeFile(folder + "/bench-" + count + ".json", text);
  const t2 = performance.now();
  running = false;
  const requestBytes = new TextEncoder().encode(JSON.stringify({ token: "x".repeat(43), cmd: "fs_write_file", args: { path: folder + "/bench.json", content: text, isBinary: false } })).length;
  return { songs: count, documentBytes: new TextEncoder().encode(text).length, requestBytes, stringifyMs: t1 - t0, saveMs: t2 - t0, maxStallMs: maxStall };
`;

const loggerBody = `
  const logger = window["@infra/logger"];
  await logger.readLogs();
  const t0 = performance.now();
  for (let i = 0; i < 1000; i++) {
    logger.log({ level: "info", timestamp: new Date().toISOString(), source: "renderer", messages: ["[player] progress", JSON.stringify({ index: i, title: "夜曲", at: i * 0.25 })] });
  }
  const t1 = performance.now();
  const content = (await logger.readLogs()).content;
  const t2 = performance.now();
  return { calls: 1000, callMs: t1 - t0, untilOnDiskMs: t2 - t0, linesFound: content.split("\\n").filter((l) => l.includes("[player] progress")).length };
`;

try {
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox);
  await waitFor("the service layer", async () => (await inPage(driver, `return !!window["@infra/fs-util"];`)).v);
  const results = { engine: "WebKitGTK in qirvo-player", stores: [], logger: null };
  for (const count of [10000, 100000]) {
    const r = await inPage(driver, body, count);
    if (!r.ok) throw new Error(r.e);
    results.stores.push(r.v);
  }
  const l = await inPage(driver, loggerBody);
  if (!l.ok) throw new Error(l.e);
  results.logger = l.v;
  console.log(JSON.stringify(results, null, 2));
} finally {
  await runCleanups();
}
