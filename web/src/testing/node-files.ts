import { access, mkdir, readFile, rename, writeFile } from "node:fs/promises";
import { JsonFileStore, type StoreFileAccess } from "@/shared/store/json-file-store";

/**
 * The host's file commands done directly on the disk, for tests and benchmarks
 * that run the page's data-file store outside the desktop shell: the same
 * store code, minus the IPC hop.
 */
export const nodeFiles: StoreFileAccess = {
  readText: (path) => readFile(path, "utf8"),
  async exists(path) {
    try {
      await access(path);
      return true;
    } catch {
      return false;
    }
  },
  async writeText(path, text) {
    // Replace through a temporary file, as the host's `fs_write_file` does.
    const temp = `${path}.${process.pid}.tmp`;
    await writeFile(temp, text);
    await rename(temp, path);
    return true;
  },
  async ensureFolder(path) {
    if (path) await mkdir(path, { recursive: true });
  },
  rename: (from, to) => rename(from, to),
};

/** A data-file store on a real file, ready at once. */
export function fileStore<T extends object>(path: string, createDefault: () => T): JsonFileStore<T> {
  return new JsonFileStore<T>(() => path, createDefault, { files: nodeFiles, ready: async () => {} });
}
