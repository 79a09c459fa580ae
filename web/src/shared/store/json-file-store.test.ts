// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { JsonFileStore, type StoreFileAccess } from "./json-file-store";
import { flushPendingSaves } from "./pending-saves";

/** An in-memory folder tree standing in for the host's file commands. */
class MemoryFiles implements StoreFileAccess {
  files = new Map<string, string>();
  unreadable = new Set<string>();
  writes: Array<{ path: string; text: string }> = [];
  renames: Array<[string, string]> = [];
  failWrites = 0;
  failRename = false;
  /** What the next reads answer before the file itself: a text, or a failure. */
  nextReads: Array<string | Error> = [];
  /** Runs just before a rename (another writer's replace landing then). */
  beforeRename?: () => void;

  async readText(path: string): Promise<string> {
    const scripted = this.nextReads.shift();
    if (scripted instanceof Error) throw scripted;
    if (scripted !== undefined) return scripted;
    if (this.unreadable.has(path)) throw new Error("permission denied");
    const text = this.files.get(path);
    if (text === undefined) throw new Error("No such file");
    return text;
  }
  async exists(path: string): Promise<boolean | null> {
    return this.files.has(path);
  }
  async writeText(path: string, text: string): Promise<boolean> {
    if (this.failWrites > 0) {
      this.failWrites -= 1;
      return false;
    }
    this.files.set(path, text);
    this.writes.push({ path, text });
    return true;
  }
  async ensureFolder(): Promise<void> {}
  async rename(from: string, to: string): Promise<void> {
    this.beforeRename?.();
    this.beforeRename = undefined;
    if (this.failRename) throw new Error("busy");
    const text = this.files.get(from);
    if (text === undefined) throw new Error("No such file");
    this.files.delete(from);
    this.files.set(to, text);
    this.renames.push([from, to]);
  }
}

interface Doc {
  tasks: unknown;
  version: number;
}

const PATH = "/data/qirvo-player-data/download-tasks.json";
let files: MemoryFiles;

function makeStore(path: () => string = () => PATH) {
  return new JsonFileStore<Doc>(path, () => ({ tasks: [], version: 1 }), {
    files,
    ready: async () => {},
    rereadPauseMs: 0,
    retryBaseMs: 1000,
    retryMaxMs: 8000,
  });
}

beforeEach(() => {
  files = new MemoryFiles();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loading", () => {
  it.each([
    ["missing file", undefined, { tasks: [], version: 1 }],
    ["empty file", "", { tasks: [], version: 1 }],
    ["object: fields replace defaults whole", '{"tasks":5,"extra":true}', { tasks: 5, version: 1, extra: true }],
  ])("%s", async (_name, content, expected) => {
    if (content !== undefined) files.files.set(PATH, content);
    const store = makeStore();
    expect(await store.load()).toEqual(expected);
    expect(files.renames).toEqual([]);
  });

  it.each([
    ["text that does not parse", '{"tasks": [1, 2'],
    ["a JSON number", "42"],
    ["a JSON text", '"hello"'],
  ])("sets aside %s and starts from the defaults", async (_name, content) => {
    files.files.set(PATH, content);
    const store = makeStore();
    expect(await store.load()).toEqual({ tasks: [], version: 1 });
    expect(files.renames).toHaveLength(1);
    const [from, to] = files.renames[0];
    expect(from).toBe(PATH);
    expect(to).toMatch(
      /^\/data\/qirvo-player-data\/download-tasks\.json\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/,
    );
    expect(files.files.get(to)).toBe(content);
    expect(console.warn).toHaveBeenCalled();

    // the next save writes a fresh file and the old content survives beside it
    store.get().version = 2;
    store.scheduleSave();
    await store.flushPending();
    expect(JSON.parse(files.files.get(PATH)!)).toEqual({ tasks: [], version: 2 });
    expect(files.files.get(to)).toBe(content);
  });

  it("sets aside a file that exists but cannot be read", async () => {
    files.files.set(PATH, '{"tasks":[1]}');
    files.unreadable.add(PATH);
    await makeStore().load();
    expect(files.renames).toHaveLength(1);
  });

  // A whole file is never set aside for what one read met: the bridge
  // failing for a moment, a part of a file being replaced, or a whole
  // replacement that lands just before the move.
  const WHOLE = '{"tasks":[7],"version":3}';
  it.each([
    ["a read that failed for a moment", [new Error("ipc refused: no such reply")], undefined],
    ["a read that met a replace in progress", ['{"tasks":[7'], undefined],
    ["two reads of a replaced file, then the whole one", ["garbage", "garbage"], () => files.files.set(PATH, WHOLE)],
  ] as const)("keeps a whole file after %s", async (_name, reads, landing) => {
    files.files.set(PATH, WHOLE);
    files.nextReads = [...reads];
    files.beforeRename = landing;
    expect(await makeStore().load()).toEqual({ tasks: [7], version: 3 });
    expect(files.files.get(PATH)).toBe(WHOLE);
    expect([...files.files.keys()].filter((k) => k.includes(".corrupt-"))).toEqual([]);
  });

  it("fails the load, and never writes, when a bad file cannot be moved away", async () => {
    files.files.set(PATH, "garbage");
    files.failRename = true;
    const store = makeStore();
    await expect(store.load()).rejects.toThrow("数据文件无法读取");
    expect(store.isLoaded).toBe(false);
    expect(() => store.get()).toThrow("JsonFileStore accessed before load()");
    expect(files.files.get(PATH)).toBe("garbage");
    // once the file can be moved, the next load goes on
    files.failRename = false;
    await expect(store.load()).resolves.toEqual({ tasks: [], version: 1 });
  });

  it("rejects while the user-data folder is unknown and retries later", async () => {
    let folder = "";
    const store = makeStore(() => (folder ? folder + "/x.json" : ""));
    await expect(store.load()).rejects.toThrow("用户数据目录尚未就绪");
    folder = "/data";
    await expect(store.load()).resolves.toEqual({ tasks: [], version: 1 });
  });

  it("shares one read between parallel loads and keeps the document", async () => {
    files.files.set(PATH, '{"version":3}');
    const store = makeStore();
    const spy = vi.spyOn(files, "readText");
    const [a, b] = await Promise.all([store.load(), store.load()]);
    expect(a).toBe(b);
    expect(await store.load()).toBe(a);
    expect(spy).toHaveBeenCalledTimes(1);
  });
});

describe("saving", () => {
  it("writes once, 400 ms after the last of ten quick changes", async () => {
    vi.useFakeTimers();
    const store = makeStore();
    const doc = await store.load();
    for (let i = 0; i < 10; i++) {
      doc.version = i;
      store.scheduleSave();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(files.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(299);
    expect(files.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(files.writes).toHaveLength(1);
    expect(JSON.parse(files.writes[0].text).version).toBe(9);
    // compact JSON
    expect(files.writes[0].text).toBe('{"tasks":[],"version":9}');
  });

  it("retries a failed save with a bounded back-off, logging each failure", async () => {
    vi.useFakeTimers();
    const store = makeStore();
    (await store.load()).version = 7;
    files.failWrites = 5;
    store.scheduleSave();
    const attemptsAt: number[] = [];
    const start = Date.now();
    const spy = vi.spyOn(files, "writeText");
    spy.mockImplementation(async function (this: MemoryFiles, path: string, text: string) {
      attemptsAt.push(Date.now() - start);
      return MemoryFiles.prototype.writeText.call(files, path, text);
    });
    await vi.advanceTimersByTimeAsync(400 + 1000 + 2000 + 4000 + 8000 + 8000);
    // 400 ms delay, then back-off 1 s, 2 s, 4 s, 8 s, capped at 8 s
    expect(attemptsAt).toEqual([400, 1400, 3400, 7400, 15400, 23400]);
    expect(JSON.parse(files.files.get(PATH)!).version).toBe(7);
    expect(vi.mocked(console.warn).mock.calls.filter((c) => String(c[1]).includes("保存失败"))).toHaveLength(5);
    // nothing more once it is on disk
    await vi.advanceTimersByTimeAsync(60000);
    expect(attemptsAt).toHaveLength(6);
  });

  it("a change during the back-off saves on its own 400 ms timer", async () => {
    vi.useFakeTimers();
    const store = makeStore();
    const doc = await store.load();
    files.failWrites = 1;
    store.scheduleSave();
    await vi.advanceTimersByTimeAsync(400);
    expect(files.writes).toHaveLength(0);
    doc.version = 8;
    store.scheduleSave();
    await vi.advanceTimersByTimeAsync(400);
    expect(files.writes).toHaveLength(1);
    expect(JSON.parse(files.writes[0].text).version).toBe(8);
  });

  it("writes nothing while the path is unknown and stays dirty", async () => {
    vi.useFakeTimers();
    let folder = "/data";
    const store = makeStore(() => (folder ? folder + "/x.json" : ""));
    await store.load();
    folder = "";
    store.scheduleSave();
    await vi.advanceTimersByTimeAsync(400);
    expect(files.writes).toHaveLength(0);
    folder = "/data";
    await store.flush();
    expect(files.writes).toHaveLength(1);
  });

  it("flushes pending saves at once when asked (exit, restart, page hide)", async () => {
    const a = makeStore(() => "/data/a.json");
    const b = makeStore(() => "/data/b.json");
    (await a.load()).version = 11;
    (await b.load()).version = 12;
    a.scheduleSave();
    b.scheduleSave();
    await flushPendingSaves();
    expect(files.writes.map((w) => w.path).sort()).toEqual(["/data/a.json", "/data/b.json"]);
    // the timers were cancelled: no second write later
    await new Promise((r) => setTimeout(r, 450));
    expect(files.writes).toHaveLength(2);
  });

  it.each([
    ["pagehide", () => window.dispatchEvent(new Event("pagehide"))],
    [
      "visibilitychange to hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
  ])("writes a pending change on %s", async (_name, hide) => {
    const store = makeStore(() => "/data/hide.json");
    (await store.load()).version = 5;
    store.scheduleSave();
    hide();
    await new Promise((r) => setTimeout(r, 10));
    expect(files.writes).toHaveLength(1);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });
});
