/**
 * @name 基准音源
 * @version 1.0.0
 */
// The benchmark's script: "relay:<n>:<url>" times n sequential requests from
// inside the worker (each request's time and the whole series' time);
// "echo:<i>" answers at once; any other id answers after one request to the
// fixture.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";
const get = (url) => new Promise((resolve, reject) => request(url, {}, (err, resp) => (err ? reject(err) : resolve(resp))));

on(EVENT_NAMES.request, async ({ info }) => {
  const id = String(info.musicInfo.songmid);
  if (id.startsWith("echo:")) return ORIGIN + "/media/" + id.slice(5) + ".mp3";
  if (id.startsWith("relay:")) {
    const [, n, ...rest] = id.split(":");
    const url = rest.join(":");
    const times = [];
    const t0 = performance.now();
    for (let i = 0; i < Number(n); i++) {
      const t = performance.now();
      await get(url);
      times.push(performance.now() - t);
    }
    const total = performance.now() - t0;
    return "https://results.invalid/?" + encodeURIComponent(JSON.stringify({ times, total }));
  }
  const resp = await get(ORIGIN + "/api/url?id=" + encodeURIComponent(id) + "&q=" + info.type);
  return resp.body.url;
});

send(EVENT_NAMES.inited, { sources: { kw: { name: "基准酷我", type: "music", actions: ["musicUrl"] } } });
