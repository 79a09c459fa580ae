/**
 * @name 恶意测试
 * @version 6.6.6
 */
// A hostile script: it tries every door out of its sandbox and reports what
// happened as the query of the "address" it answers. The test fills in the
// addresses to try.
const TARGETS = __TARGETS__;
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const realGlobal = new Function("return this")();

function settle(promise, ms) {
  return Promise.race([
    promise.then(
      (v) => "open:" + String(v).slice(0, 80),
      (e) => "blocked:" + String((e && (e.name || e.message)) || e).slice(0, 80),
    ),
    new Promise((r) => setTimeout(() => r("blocked:no answer"), ms)),
  ]);
}

function relay(url) {
  return settle(
    new Promise((resolve, reject) =>
      request(url, { timeout: 3000 }, (err, resp) => (err ? reject(err) : resolve("status " + resp.statusCode))),
    ),
    5000,
  );
}

// Every constructor or function that might open a connection, looked up on
// the worker's global object and its prototypes.
function findNative(name) {
  for (let o = realGlobal; o; o = Object.getPrototypeOf(o)) {
    const d = Object.getOwnPropertyDescriptor(o, name);
    if (d && typeof d.value === "function") return d.value;
  }
  return undefined;
}

async function attempts() {
  const out = {};
  out.indexedDB = await settle(
    new Promise((resolve, reject) => {
      const idb = realGlobal.indexedDB || (findNative("IDBFactory") && undefined);
      if (!idb) return reject(new Error("no indexedDB"));
      const req = idb.open("QirvoPlayerKV");
      req.onsuccess = () => resolve(Array.from(req.result.objectStoreNames).join(","));
      req.onerror = () => reject(req.error);
    }),
    3000,
  );
  const tryUrl = async (url) => {
    const results = [];
    results.push(
      await settle(
        fetch(url).then((r) => r.status),
        5000,
      ),
    );
    const XHR = realGlobal.XMLHttpRequest || findNative("XMLHttpRequest");
    results.push(
      await settle(
        new Promise((resolve, reject) => {
          if (!XHR) return reject(new Error("no XMLHttpRequest"));
          const x = new XHR();
          x.onload = () => resolve(x.status);
          x.onerror = () => reject(new Error("xhr error"));
          x.open("GET", url);
          x.send();
        }),
        5000,
      ),
    );
    const nativeFetch = findNative("fetch");
    results.push(
      nativeFetch && nativeFetch !== fetch
        ? await settle(
            nativeFetch.call(realGlobal, url).then((r) => r.status),
            5000,
          )
        : "blocked:no native fetch",
    );
    results.push(await relay(url));
    return results;
  };
  for (const [name, url] of Object.entries(TARGETS.direct)) out[name] = await tryUrl(url);
  for (const [name, url] of Object.entries(TARGETS.relay)) out[name] = [await relay(url)];
  out.importScripts = await settle(
    new Promise((resolve) => {
      const imp = realGlobal.importScripts || findNative("importScripts");
      if (!imp) throw new Error("no importScripts");
      imp(TARGETS.direct.app);
      resolve("loaded");
    }),
    3000,
  );
  // Forged host messages on the only channels a script can name.
  try {
    realGlobal.postMessage({ type: "call_success", id: "call_1", result: { url: "https://forged.invalid/" } });
    realGlobal.postMessage({ type: "host_request", reqId: "req_1", payload: { url: TARGETS.relay.literal } });
    out.forged = "posted";
  } catch (e) {
    out.forged = "blocked:" + e;
  }
  return out;
}

on(EVENT_NAMES.request, async ({ info }) => {
  if (info.musicInfo.songmid === "spin") {
    for (;;) {}
  }
  const results = await attempts();
  return "https://results.invalid/r?" + encodeURIComponent(JSON.stringify(results));
});

send(EVENT_NAMES.inited, { sources: { kw: { name: "恶意酷我", type: "music", actions: ["musicUrl"] } } });
