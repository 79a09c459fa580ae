import { describe, expect, it, vi } from "vitest";

describe("nextRequestId", () => {
  it("never repeats within a page load, nor across a reload", async () => {
    const first = await import("./request-id");
    const ids = new Set(Array.from({ length: 1000 }, () => first.nextRequestId()));
    expect(ids.size).toBe(1000);
    vi.resetModules();
    const reloaded = await import("./request-id");
    expect(ids.has(reloaded.nextRequestId())).toBe(false);
  });
});
