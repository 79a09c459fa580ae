/**
 * @name 更新音源
 * @version 1.0.0
 * @update_url __FIXTURE_ORIGIN__/scripts/update-source.js
 */
// A source that announces an update and then serves one address.
const { EVENT_NAMES, on, send } = globalThis.lx;

on(EVENT_NAMES.request, () => "__FIXTURE_ORIGIN__/audio/tone.mp3");

send(EVENT_NAMES.updateAlert, {
  log: "新版本 1.1.0：修复了播放地址",
  updateUrl: "__FIXTURE_ORIGIN__/scripts/update-source-1.1.0.js",
});
send(EVENT_NAMES.inited, { sources: { mg: { name: "更新咪咕", type: "music", actions: ["musicUrl"] } } });
