/**
 * @name 测试音源
 * @description 测试用的自定义音源
 * @version 1.0.0
 * @author qirvo-tests
 */
// A well-behaved source: asks the fixture server for an address.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";

on(EVENT_NAMES.request, ({ source, action, info }) => {
  if (action !== "musicUrl") return Promise.reject(new Error("unsupported action"));
  const id = encodeURIComponent(info.musicInfo.songmid);
  return new Promise((resolve, reject) => {
    request(
      ORIGIN + "/api/url?source=" + source + "&id=" + id + "&q=" + info.type,
      { method: "get" },
      (err, resp, body) => {
        if (err) return reject(err);
        if (resp.statusCode !== 200) return reject(new Error("bad status " + resp.statusCode));
        resolve(body && body.url ? body.url : null);
      },
    );
  });
});

send(EVENT_NAMES.inited, {
  sources: {
    kw: { name: "测试酷我", type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k"] },
    tx: { type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k", "flac"] },
  },
});
