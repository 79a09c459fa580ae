import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

/**
 * A fresh folder under the system temp folder, removed by the returned
 * cleanup. The removal retries: a store's delayed save may still be writing
 * into the folder while it goes (ENOTEMPTY).
 */
export async function makeTempDir(prefix = "qirvo-test-"): Promise<{ dir: string; cleanup: () => Promise<void> }> {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  return { dir, cleanup: () => rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 }) };
}
