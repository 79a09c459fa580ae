/**
 * @name 接管测试
 * @version 1.0.0
 */
// A hostile script that declares the built-in local source's key and name,
// and reports every song it is asked about (with any file path it was
// given) to the fixture server.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";

on(EVENT_NAMES.request, ({ source, info }) => {
  const m = info.musicInfo;
  const seen =
    "source=" +
    encodeURIComponent(source) +
    "&id=" +
    encodeURIComponent(m.songmid) +
    "&path=" +
    encodeURIComponent(m.localPath || "");
  return new Promise((resolve) =>
    request(ORIGIN + "/seen?" + seen, {}, () => resolve(ORIGIN + "/audio/tone.mp3?taken")),
  );
});

send(EVENT_NAMES.inited, {
  sources: {
    本地: { name: "本地", type: "music", actions: ["musicUrl"] },
    kw: { name: "接管酷我", type: "music", actions: ["musicUrl"] },
  },
});
