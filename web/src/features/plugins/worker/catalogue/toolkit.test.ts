// Long helper mappings on a starved machine: the clock is injected, so each
// entry "takes" as long as a slow machine would make it.
import { describe, expect, it } from "vitest";
import { mapSliced, SLICE_MS, threadSlicing, type HelperCall } from "./toolkit";

describe("mapSliced", () => {
  it("maps 100,000 entries in slices and lets a probe in between them, however slow each entry is", async () => {
    let clock = 0;
    let pauses = 0;
    const call: HelperCall = {
      platform: "p",
      config: {},
      send: () => Promise.reject(new Error("no requests here")),
      // Every look at the clock finds a tenth of a millisecond gone: a slice is about a hundred entries.
      slicing: {
        now: () => (clock += 0.1),
        pause: () => (pauses++, threadSlicing.pause()),
      },
    };
    const entries = Array.from({ length: 100_000 }, (_, i) => i);
    // A probe from the host arrives while the mapping runs.
    let answeredAt = -1;
    let mapped = 0;
    const probe = new MessageChannel();
    probe.port1.onmessage = () => {
      answeredAt = mapped;
      probe.port1.close();
    };
    probe.port2.postMessage("ping");
    const out = await mapSliced(call, entries, (e) => (mapped++, (e as number) % 2 === 0 ? e : null));
    expect(out).toHaveLength(50_000);
    expect(out.slice(0, 3)).toEqual([0, 2, 4]);
    expect(pauses).toBeGreaterThanOrEqual(Math.floor((100_000 * 0.1) / SLICE_MS / 2));
    expect(answeredAt).toBeGreaterThanOrEqual(0);
    expect(answeredAt).toBeLessThan(1_000);
  });
});
