import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { makeTempDir } from "@/testing/temp-dir";
import { startMediaServer, type MediaServer } from "@/testing/media-server";
import { MediaFetchStatusError, MediaTooLargeError, fetchMediaIntoMemory } from "./memory-fetch";

let server: MediaServer;
let cleanup: () => Promise<void>;

beforeAll(async () => {
  const temp = await makeTempDir();
  cleanup = temp.cleanup;
  await writeFile(join(temp.dir, "small.bin"), Buffer.alloc(1000, 7));
  await writeFile(join(temp.dir, "big.bin"), Buffer.alloc(300_000, 1));
  server = await startMediaServer(temp.dir);
});
afterAll(async () => {
  await server.close();
  await cleanup();
});

describe("fetching media into memory", () => {
  it("reads the whole body with the given headers", async () => {
    const statuses: number[] = [];
    const blob = await fetchMediaIntoMemory(`${server.origin}/small.bin`, {
      headers: { Referer: "https://music.example/" },
      onResponse: (s) => statuses.push(s),
    });
    expect(blob.size).toBe(1000);
    expect(statuses).toEqual([200]);
    expect(server.requests.at(-1)?.referer).toBe("https://music.example/");
  });

  it.each([404, 503])("a status %i fails with that status", async (status) => {
    await expect(fetchMediaIntoMemory(`${server.origin}/status/${status}`)).rejects.toEqual(
      new MediaFetchStatusError(status),
    );
  });

  it("stops at the size bound, by declared length and while streaming", async () => {
    await expect(fetchMediaIntoMemory(`${server.origin}/big.bin`, { maxBytes: 100_000 })).rejects.toBeInstanceOf(
      MediaTooLargeError,
    );
    await expect(
      fetchMediaIntoMemory(`${server.origin}/chunked/big.bin`, { maxBytes: 299_999 }),
    ).rejects.toBeInstanceOf(MediaTooLargeError);
    expect((await fetchMediaIntoMemory(`${server.origin}/chunked/big.bin`, { maxBytes: 300_000 })).size).toBe(300_000);
  });

  it("an abort ends the read", async () => {
    const controller = new AbortController();
    const pending = fetchMediaIntoMemory(`${server.origin}/stall/big.bin`, { signal: controller.signal });
    setTimeout(() => controller.abort(), 50);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
  });
});
