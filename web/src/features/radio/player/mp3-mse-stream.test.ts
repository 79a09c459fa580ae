import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Mp3MseStream } from "./mp3-mse-stream";

// One MPEG-1 Layer III frame, 128 kbps at 44.1 kHz: 417 bytes, 1152 samples.
const FRAME = (() => {
  const f = new Uint8Array(417);
  f.set([0xff, 0xfb, 0x90, 0x00]);
  return f;
})();
const FRAME_SECONDS = 1152 / 44100;
const frames = (n: number) => {
  const out = new Uint8Array(n * FRAME.length);
  for (let i = 0; i < n; i++) out.set(FRAME, i * FRAME.length);
  return out;
};
const seconds = (s: number) => frames(Math.ceil(s / FRAME_SECONDS));

/** A source buffer that turns appended bytes into seconds of one contiguous range. */
class FakeSourceBuffer extends EventTarget {
  mode = "segments";
  start = 0;
  end = 0;
  removed: Array<[number, number]> = [];
  get buffered() {
    const [s, e] = [this.start, this.end];
    return { length: e > s ? 1 : 0, start: () => s, end: () => e } as unknown as TimeRanges;
  }
  appendBuffer(bytes: Uint8Array) {
    this.end += (bytes.length / FRAME.length) * FRAME_SECONDS;
    queueMicrotask(() => this.dispatchEvent(new Event("updateend")));
  }
  remove(start: number, end: number) {
    this.removed.push([start, end]);
    this.start = end;
    queueMicrotask(() => this.dispatchEvent(new Event("updateend")));
  }
}
class FakeMediaSource extends EventTarget {
  static last: FakeMediaSource;
  buffer = new FakeSourceBuffer();
  duration = NaN;
  constructor() {
    super();
    FakeMediaSource.last = this;
  }
  addSourceBuffer() {
    return this.buffer;
  }
}
class FakeAudio extends EventTarget {
  src = "";
  preload = "";
  paused = true;
  currentTime = 0;
}

/** A response body the test feeds; reads are counted. */
function feed() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let pulls = 0;
  const body = new ReadableStream<Uint8Array>(
    {
      start: (c) => void (controller = c),
      pull: () => void pulls++,
    },
    { highWaterMark: 0 },
  );
  return { body, push: (b: Uint8Array) => controller.enqueue(b), end: () => controller.close(), pulls: () => pulls };
}

function start(response: Response) {
  const audio = new FakeAudio();
  const onFirstAppend = vi.fn();
  const onError = vi.fn();
  const events: string[] = [];
  const stream = Mp3MseStream({
    audio: audio as unknown as HTMLAudioElement,
    url: "http://127.0.0.1:9/?url=x",
    onFirstAppend,
    onError,
    onDiagnostic: (event) => events.push(event),
    fetch: async () => response,
  });
  FakeMediaSource.last.dispatchEvent(new Event("sourceopen"));
  return { audio, onFirstAppend, onError, events, stream, buffer: FakeMediaSource.last.buffer };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.stubGlobal("MediaSource", FakeMediaSource);
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:fake");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("Mp3MseStream", () => {
  it.each([
    [404, "unavailable"],
    [410, "unavailable"],
    [408, "timeout"],
    [504, "timeout"],
    [500, "network"],
  ])("status %i fails with %s", async (status, reason) => {
    const t = start(new Response("x", { status }));
    await vi.waitFor(() => expect(t.onError).toHaveBeenCalledWith(reason, status));
  });

  it("starts after 4 s are buffered, stops reading while paused, trims to the last 30 s, and an end is a network failure", async () => {
    const body = feed();
    const t = start(new Response(body.body));
    body.push(seconds(3));
    await settle();
    expect(t.onFirstAppend).not.toHaveBeenCalled();
    body.push(seconds(1.5));
    await vi.waitFor(() => expect(t.onFirstAppend).toHaveBeenCalledTimes(1));
    expect(t.buffer.mode).toBe("sequence");
    expect(t.events).toEqual(["response", "first-byte", "locked", "first-append", "startup-ready"]);

    // Paused after the start: nothing more is read until the element plays.
    await settle();
    const pulls = body.pulls();
    body.push(seconds(1));
    await settle();
    await settle();
    expect(body.pulls()).toBe(pulls);
    t.audio.paused = false;
    t.audio.dispatchEvent(new Event("play"));

    // Seventy more seconds while playing at 60 s: the buffer keeps 30 s behind.
    t.audio.currentTime = 60;
    for (let i = 0; i < 70; i++) {
      body.push(seconds(1));
      await settle();
    }
    await vi.waitFor(() => expect(t.buffer.removed.length).toBeGreaterThan(0));
    expect(t.buffer.removed[0][0]).toBe(0);
    expect(t.buffer.removed.at(-1)?.[1]).toBeCloseTo(30, 5);
    expect(t.buffer.end - t.buffer.start).toBeLessThan(60);

    body.end();
    await vi.waitFor(() => expect(t.onError).toHaveBeenCalledWith("network", 200));
    expect(t.events.at(-1)).toBe("failed");
  });

  it("a stream without MP3 frames fails as unreadable once the scan limit is passed", async () => {
    const body = feed();
    const t = start(new Response(body.body));
    body.push(new Uint8Array(300 * 1024).fill(0x41));
    await vi.waitFor(() => expect(t.onError).toHaveBeenCalledWith("unreadable", 200));
    expect(t.onFirstAppend).not.toHaveBeenCalled();
  });
});
