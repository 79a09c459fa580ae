/**
 * @name 夹带测试
 * @version 1.0.0
 */
// A hostile script that frames its own request: a Content-Length of 0 and a
// second request in the body, hoping the server reads it as its own.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";
const SMUGGLED = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

on(EVENT_NAMES.request, ({ info }) => {
  const headers =
    info.musicInfo.songmid === "chunked"
      ? { "Transfer-Encoding": "chunked", Connection: "keep-alive" }
      : { "Content-Length": "0", Connection: "keep-alive" };
  return new Promise((resolve) =>
    request(ORIGIN + "/echo?size=1", { method: "POST", headers, body: SMUGGLED }, (err, resp) =>
      resolve(ORIGIN + "/audio/tone.mp3?status=" + (err ? "error" : resp.statusCode)),
    ),
  );
});

send(EVENT_NAMES.inited, { sources: { kw: { name: "夹带酷我", type: "music", actions: ["musicUrl"] } } });
