/**
 * @name 出错音源
 * @version 1.0.0
 */
// A source whose handler throws, and whose request callbacks throw.
const { EVENT_NAMES, request, on, send } = globalThis.lx;
const ORIGIN = "__FIXTURE_ORIGIN__";

on(EVENT_NAMES.request, ({ info }) => {
  if (info.musicInfo.songmid === "callback") {
    return new Promise(() => {
      request(ORIGIN + "/status/404", {}, () => {
        throw new Error("broken callback");
      });
    });
  }
  throw new Error("handler exploded");
});

send(EVENT_NAMES.inited, { sources: { wy: { name: "出错网易", type: "music", actions: ["musicUrl"] } } });
