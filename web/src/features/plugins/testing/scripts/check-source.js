/**
 * @name 检测音源
 * @version 1.0.0
 */
// A source for the source check: its NetEase source answers an address that
// fails with HTTP 404, its QQ source one that serves a web page.
const { EVENT_NAMES, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";

on(EVENT_NAMES.request, ({ source }) => ORIGIN + (source === "wy" ? "/status/404" : "/page.html"));

send(EVENT_NAMES.inited, {
  sources: {
    wy: { name: "检测网易", type: "music", actions: ["musicUrl"] },
    tx: { name: "检测QQ", type: "music", actions: ["musicUrl"] },
  },
});
