import { describe, expect, it } from "vitest";
import { base64Of } from "./theme-files";

// The engine's encoder where it exists (WebKit), the library's elsewhere:
// both must give the standard encoding, padding included.
describe("base64Of", () => {
  const samples: [string, Uint8Array][] = [
    ["empty", new Uint8Array()],
    ["one byte (two padding signs)", Uint8Array.of(0xff)],
    ["two bytes (one padding sign)", Uint8Array.of(0, 0xfe)],
    ["past one library chunk", Uint8Array.from({ length: 70_001 }, (_, i) => (i * 131) & 0xff)],
  ];
  const engineEncoder = (bytes: Uint8Array) =>
    Object.assign(new Uint8Array(bytes), {
      toBase64(this: Uint8Array) {
        return Buffer.from(this).toString("base64");
      },
    });

  it.each(samples)("%s", (_, bytes) => {
    const expected = Buffer.from(bytes).toString("base64");
    expect(base64Of(bytes)).toBe(expected);
    expect(base64Of(engineEncoder(bytes))).toBe(expected);
  });
});
