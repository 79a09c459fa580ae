/**
 * @name 慢音源
 * @version 1.0.0
 */
// A source whose handler asks an address that never answers.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";

on(EVENT_NAMES.request, ({ info }) =>
  info.musicInfo.id === "flood"
    ? flood()
    : new Promise((resolve, reject) => {
        request(
          ORIGIN + "/hold?id=" + encodeURIComponent(info.musicInfo.songmid),
          { timeout: 60000 },
          (err, resp, body) => {
            if (err) return reject(err);
            resolve(body.url);
          },
        );
      }),
);

// 40 requests at once: the worker holds at most 32; the rest fail at once.
function flood() {
  const codes = [];
  for (let i = 0; i < 40; i++)
    request(ORIGIN + "/hold?n=" + i, {}, (err) => codes.push(err ? err.failure.code : "answered"));
  return new Promise((resolve) =>
    setTimeout(() => resolve(ORIGIN + "/audio/tone.mp3?limited=" + codes.join(",")), 500),
  );
}

send(EVENT_NAMES.inited, { sources: { kg: { name: "慢酷狗", type: "music", actions: ["musicUrl"] } } });
