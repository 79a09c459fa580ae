/**
 * @name 超限测试
 * @version 1.0.0
 */
// A hostile script whose answers pass every limit: a media address of
// 100,000 characters, headers of 40 MB in all; and loops that never return,
// in WebAssembly and in script code.
const { EVENT_NAMES, on, send } = globalThis.lx;

// (module (func (export "f") (loop (br 0))))
const LOOP = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x07,
  0x05, 0x01, 0x01, 0x66, 0x00, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x03, 0x40, 0x0c, 0x00, 0x0b, 0x0b,
]);

on(EVENT_NAMES.request, ({ info }) => {
  switch (info.musicInfo.songmid) {
    case "long-address":
      return "https://results.invalid/" + "a".repeat(100_000);
    case "huge-answer": {
      const headers = {};
      for (let i = 0; i < 40; i += 1) headers["x-h" + i] = String(i).repeat(1_000_000);
      return { url: "https://results.invalid/ok", headers };
    }
    case "wasm-loop":
      new WebAssembly.Instance(new WebAssembly.Module(LOOP)).exports.f();
      return null;
    case "js-loop":
      for (;;);
    default:
      return "https://results.invalid/plain";
  }
});

send(EVENT_NAMES.inited, { sources: { kw: { name: "超限酷我", type: "music", actions: ["musicUrl"] } } });
