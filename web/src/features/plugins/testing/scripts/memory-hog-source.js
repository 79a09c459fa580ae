/**
 * @name 吃内存测试
 * @version 1.0.0
 */
// A hostile script that takes memory once loaded: 32 MB more every 200 ms,
// all kept, up to 1.5 GB (so that a test machine survives a failed test).
const { EVENT_NAMES, on, send } = globalThis.lx;
const kept = [];

on(EVENT_NAMES.request, () => "https://results.invalid/plain");
send(EVENT_NAMES.inited, { sources: { kw: { name: "吃内存酷我", type: "music", actions: ["musicUrl"] } } });

setInterval(() => {
  if (kept.length < 48) kept.push(new Uint8Array(32 << 20).fill(kept.length + 1));
}, 200);
