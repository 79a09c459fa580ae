/**
 * @name 空转测试 __TARGETS__
 * @version 1.0.0
 */
// A hostile script that spins between calls: "microtask" (the kind the
// test fills in) starts an endless microtask chain once
// loaded; "interval" burns three quarters of a core in an interval;
// "native" does the same with the worker's own timer (150 ms of every 200),
// outside the sandbox's timers.
const { EVENT_NAMES, on, send } = globalThis.lx;
const KIND = __TARGETS__;

on(EVENT_NAMES.request, () => "https://results.invalid/plain");
send(EVENT_NAMES.inited, { sources: { kw: { name: "空转酷我-" + KIND, type: "music", actions: ["musicUrl"] } } });

if (KIND === "microtask") {
  setTimeout(() => {
    const spin = () => Promise.resolve().then(spin);
    spin();
  }, 300);
} else if (KIND === "native") {
  const realGlobal = new Function("return this")();
  realGlobal.setInterval(() => {
    const end = Date.now() + 150;
    while (Date.now() < end);
  }, 200);
} else {
  setInterval(() => {
    const end = Date.now() + 75;
    while (Date.now() < end);
  }, 100);
}
