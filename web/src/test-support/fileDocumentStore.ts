import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import { dirname } from "node:path";

/**
 * A JSON document on a real file for tests and benchmarks outside the desktop
 * shell: same load-merge-over-defaults and write-whole-document rules as the
 * page's data-file store, with the save made explicit (`flush`) so a test
 * decides when the file is written.
 */
export class FileDocumentStore<T extends object> {
  private data: T | null = null;
  dirty = false;
  saves = 0;

  constructor(
    readonly path: string,
    private readonly createDefault: () => T,
  ) {}

  get isLoaded(): boolean {
    return this.data !== null;
  }

  async load(): Promise<T> {
    if (this.data) return this.data;
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(await readFile(this.path, "utf8"));
    } catch {
      parsed = null;
    }
    this.data =
      parsed && typeof parsed === "object" ? { ...this.createDefault(), ...(parsed as Partial<T>) } : this.createDefault();
    return this.data;
  }

  get(): T {
    if (!this.data) throw new Error("JsonFileStore accessed before load()");
    return this.data;
  }

  scheduleSave(): void {
    this.dirty = true;
  }

  async flush(): Promise<void> {
    if (!this.data || !this.dirty) return;
    this.dirty = false;
    await mkdir(dirname(this.path), { recursive: true });
    const temp = `${this.path}.tmp`;
    await writeFile(temp, JSON.stringify(this.data));
    await rename(temp, this.path);
    this.saves += 1;
  }
}
