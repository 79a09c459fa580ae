/**
 * @name 慢音源
 * @version 1.0.0
 */
// A source whose handler asks an address that never answers.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";

on(EVENT_NAMES.request, ({ info }) =>
  new Promise((resolve, reject) => {
    request(ORIGIN + "/hold?id=" + encodeURIComponent(info.musicInfo.songmid), { timeout: 60000 }, (err, resp, body) => {
      if (err) return reject(err);
      resolve(body.url);
    });
  }),
);

send(EVENT_NAMES.inited, { sources: { kg: { name: "慢酷狗", type: "music", actions: ["musicUrl"] } } });
