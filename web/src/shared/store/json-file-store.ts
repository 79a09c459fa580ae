// One JSON document in a data file, loaded once per page and written 400 ms
// after the last change.
import { globalContextReady, invokeCommand } from "../infra/bridge";
import { dirname } from "../path/paths";
import { errorText, serviceLog } from "../logger/renderer-logger";
import { ensureFolder, renamePath, writeTextFile } from "./file-routines";
import { registerPendingSaver, type PendingSaver } from "./pending-saves";
import { stringifyIncrementally } from "./incremental-json";

/** What a store needs of the host's file commands; tests hand in their own. */
export interface StoreFileAccess {
  /** The file's text; rejects when the file cannot be read (missing included). */
  readText(path: string): Promise<string>;
  /** Whether something exists at the path; null when that cannot be told. */
  exists(path: string): Promise<boolean | null>;
  writeText(path: string, text: string): Promise<boolean>;
  ensureFolder(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
}

export const hostFileAccess: StoreFileAccess = {
  async readText(path) {
    const answer = await invokeCommand("fs_read_file", { path, encoding: "utf-8" });
    if (typeof answer !== "string") throw new Error("no text for " + path);
    return answer;
  },
  async exists(path) {
    try {
      const answer = await invokeCommand("fs_is_file", { path });
      return typeof answer === "boolean" ? answer : null;
    } catch {
      return null;
    }
  },
  writeText: writeTextFile,
  ensureFolder,
  rename: renamePath,
};

export interface JsonFileStoreOptions {
  files?: StoreFileAccess;
  /** First retry delay after a failed save; doubles up to `retryMaxMs`. */
  retryBaseMs?: number;
  retryMaxMs?: number;
  /** Waits for the host's paths before the first read; tests may skip it. */
  ready?: () => Promise<void>;
  /** The pause before a file judged broken is read again. */
  rereadPauseMs?: number;
  /**
   * The document already parsed elsewhere (the host's reading of a large
   * file); undefined sends the store to read and judge the file itself.
   */
  readParsed?: () => Promise<object | undefined>;
}

/** How a read judged the file: a document, or broken (with the text read, when any). */
type Judgement<T> = { doc: T } | { broken: string; text: string | undefined };

/** Reads of a file that keeps changing before the load gives up. */
const READ_ATTEMPTS = 4;

export const USER_DATA_NOT_READY = "用户数据目录尚未就绪";

/** `saveNow` could not write the document (the store keeps trying later). */
export const DATA_FILE_NOT_SAVED = "数据未能写入磁盘，请检查磁盘空间和权限后重试";

function corruptStamp(now: Date): string {
  return now.toISOString().replace(/[:.]/g, "-");
}

export class JsonFileStore<T extends object> implements PendingSaver {
  private data: T | null = null;
  private loadPromise: Promise<T> | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private dirty = false;
  private failures = 0;
  private readonly writes = new Set<Promise<void>>();
  private readonly files: StoreFileAccess;
  private readonly retryBaseMs: number;
  private readonly retryMaxMs: number;
  private readonly ready: () => Promise<void>;
  private readonly rereadPauseMs: number;
  private readonly readParsed: (() => Promise<object | undefined>) | undefined;

  constructor(
    private readonly resolvePath: () => string,
    private readonly createDefault: () => T,
    options: JsonFileStoreOptions = {},
  ) {
    this.files = options.files ?? hostFileAccess;
    this.retryBaseMs = options.retryBaseMs ?? 1000;
    this.retryMaxMs = options.retryMaxMs ?? 30000;
    this.ready = options.ready ?? globalContextReady;
    this.rereadPauseMs = options.rereadPauseMs ?? 50;
    this.readParsed = options.readParsed;
  }

  get isLoaded(): boolean {
    return this.data !== null;
  }

  load(): Promise<T> {
    if (this.data) return Promise.resolve(this.data);
    if (!this.loadPromise) {
      this.loadPromise = this.read().then(
        (doc) => {
          this.data = doc;
          this.loadPromise = null;
          return doc;
        },
        (error: unknown) => {
          this.loadPromise = null;
          throw error;
        },
      );
    }
    return this.loadPromise;
  }

  get(): T {
    if (!this.data) throw new Error("JsonFileStore accessed before load()");
    return this.data;
  }

  scheduleSave(delay = 400): void {
    this.dirty = true;
    this.restartTimer(delay);
    registerPendingSaver(this);
  }

  /** Writes the document now when it is loaded and dirty; false when that write failed. */
  async flush(): Promise<boolean> {
    if (!this.data || !this.dirty) return true;
    const path = this.resolvePath();
    if (!path) return true;
    this.dirty = false;
    const write = this.write(path, this.data);
    const settled = write.then(() => undefined);
    this.writes.add(settled);
    try {
      return await write;
    } finally {
      this.writes.delete(settled);
    }
  }

  /** Whether a write of the document is running now. */
  get writing(): boolean {
    return this.writes.size > 0;
  }

  /** Resolves once no write of the document runs (writes started meanwhile included). */
  async writesSettled(): Promise<void> {
    while (this.writes.size > 0) await Promise.all([...this.writes]);
  }

  /**
   * Writes the document as it is now, after the writes already running, and
   * resolves once it is on disk. Rejects with DATA_FILE_NOT_SAVED when that
   * write fails; the store then tries again as after any failed save.
   */
  async saveNow(): Promise<void> {
    if (!this.data) return;
    this.dirty = true;
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    await this.writesSettled();
    // A save that started meanwhile carried it, and succeeded (a failed one
    // marks the store dirty again).
    if (!this.dirty) return;
    if (!(await this.flush())) throw new Error(DATA_FILE_NOT_SAVED);
  }

  async flushPending(): Promise<void> {
    if (this.saveTimer !== null) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    await Promise.all([...this.writes]);
    await this.flush();
  }

  private restartTimer(delay: number): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.flush();
    }, delay);
  }

  private async write(path: string, doc: T): Promise<boolean> {
    let ok = false;
    let reason: unknown = "write refused";
    try {
      // A large document (100,000 songs) is written a slice at a time; a
      // change made meanwhile marks the store dirty and is saved next.
      const text = await stringifyIncrementally(doc);
      await this.files.ensureFolder(dirname(path));
      ok = await this.files.writeText(path, text);
    } catch (error) {
      reason = error;
    }
    if (ok) {
      if (this.failures > 0) serviceLog.info("[JsonFileStore] 数据文件已保存", path, "after retries: " + this.failures);
      this.failures = 0;
      return true;
    }
    this.dirty = true;
    this.failures += 1;
    const delay = Math.min(this.retryBaseMs * 2 ** (this.failures - 1), this.retryMaxMs);
    serviceLog.warn(
      "[JsonFileStore] 数据文件保存失败",
      path,
      errorText(reason),
      "attempt " + this.failures,
      "retry in " + delay + " ms",
    );
    // A newer change's timer already carries the retry.
    if (this.saveTimer === null) this.restartTimer(delay);
    return false;
  }

  // A file is broken only when two reads in a row find the same unusable
  // content: a read that failed for a moment, or that met the file while it
  // was being replaced, is read again and never sets a whole file aside.
  private async read(): Promise<T> {
    await this.ready();
    const path = this.resolvePath();
    if (!path) throw new Error(USER_DATA_NOT_READY);
    const parsed = await this.readParsed?.();
    if (parsed) return this.overDefaults(parsed);
    let previous: Judgement<T> | undefined;
    for (let attempt = 0; attempt < READ_ATTEMPTS; attempt += 1) {
      const judged = await this.judge(path);
      if ("doc" in judged) return judged.doc;
      if (previous && "broken" in previous && previous.text === judged.text) {
        if (await this.setAside(path, judged.broken, judged.text)) return this.createDefault();
        previous = undefined;
        continue;
      }
      previous = judged;
      await new Promise((resolve) => setTimeout(resolve, this.rereadPauseMs));
    }
    serviceLog.error("[JsonFileStore] 数据文件一直在变化，无法读取", path);
    throw new Error("数据文件无法读取：" + path);
  }

  private async judge(path: string): Promise<Judgement<T>> {
    let text: string;
    try {
      text = await this.files.readText(path);
    } catch (error) {
      const exists = await this.files.exists(path);
      if (exists === false) return { doc: this.createDefault() };
      return { broken: "unreadable: " + errorText(error), text: undefined };
    }
    if (text === "") return { doc: this.createDefault() };
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      return { broken: "not JSON: " + errorText(error), text };
    }
    if (parsed === null || typeof parsed !== "object") return { broken: "not a JSON object or list", text };
    return { doc: this.overDefaults(parsed) };
  }

  /** The file's top-level keys laid over the defaults. */
  private overDefaults(parsed: object): T {
    return { ...this.createDefault(), ...(parsed as Partial<T>) };
  }

  /**
   * A data file that exists but cannot be used is moved out of the way before
   * anything could save the defaults over it. When it cannot be moved either,
   * the load fails, so nothing is ever written over it. Answers false when
   * what was moved was a whole file that had just replaced the broken one:
   * that file is put back.
   */
  private async setAside(path: string, reason: string, judged: string | undefined): Promise<boolean> {
    const dest = path + ".corrupt-" + corruptStamp(new Date());
    try {
      await this.files.rename(path, dest);
    } catch (error) {
      serviceLog.error("[JsonFileStore] 数据文件无法读取，也无法移开", path, reason, errorText(error));
      throw new Error("数据文件无法读取：" + path);
    }
    // A whole file that replaced the broken one just before the move goes back.
    if (judged !== undefined) {
      const moved = await this.files.readText(dest).catch(() => undefined);
      if (moved !== undefined && moved !== judged && (await this.files.exists(path)) === false) {
        await this.files.rename(dest, path);
        serviceLog.warn("[JsonFileStore] 数据文件在移开前已被替换，已放回", path);
        return false;
      }
    }
    serviceLog.warn("[JsonFileStore] 数据文件已损坏，已移至", dest, reason);
    return true;
  }
}
