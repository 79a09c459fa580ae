// The backup service against an in-memory sheet store and WebDAV server:
// the document reader, hashes and merge, the three-way sync's decisions,
// conflicts between devices, edits during a sync, bad and empty documents,
// the snapshots, and the automatic runs on a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MusicItem } from "@/shared/music/records";
import {
  dropsSomething,
  mergeSheets,
  parseBackupDocument,
  sheetsHash,
  syncHash,
  type BackupSheet,
} from "../model/backup-document";
import {
  BackupService,
  ERR_WEAK_ETAG,
  WEAK_ETAG_TRIES,
  serverKey,
  type BackupDeps,
  type WebDavCredentials,
} from "./backup-service";

const song = (id: string | number, platform = "p"): MusicItem =>
  ({ platform, id, title: `t${id}`, artist: "", album: "" }) as MusicItem;
const sheet = (id: string, title: string, ids: Array<string | number>): BackupSheet => ({
  id,
  title,
  musicList: ids.map((i) => song(i)),
});
const doc = (sheets: BackupSheet[]) => JSON.stringify({ version: 1, createdAt: 1, musicSheets: sheets });
const shape = (sheets: BackupSheet[]) =>
  sheets.map((s) => `${s.id}:${s.title}:${s.musicList.map((m) => m.id).join(",")}`);

const ACCOUNT = {
  "backup.webdav.url": "http://127.0.0.1:1/dav/",
  "backup.webdav.username": "u",
  "backup.webdav.password": "pw",
};
const CREDS: WebDavCredentials = { url: "http://127.0.0.1:1/dav/", username: "u", password: "pw" };

class FakeStore {
  sheets: BackupSheet[] = [sheet("favorite", "默认收藏", [])];
  revision = 0;
  readonly staleMessage = "stale";
  private listeners: Array<() => void> = [];
  /** Runs once between the sync's read and its apply: the user's edit. */
  duringSync: (() => void) | null = null;
  /** Runs once when the songs are next read: the user's edit. */
  duringKeys: (() => void) | null = null;
  /** Calls of `getSheetsExport`. */
  exports = 0;
  async getSheetsExport() {
    this.exports += 1;
    const edit = this.duringKeys;
    this.duringKeys = null;
    edit?.();
    return this.sheets.map((s) => ({
      id: s.id,
      title: s.title,
      keys: s.musicList.map((m) => ({ platform: m.platform, id: String(m.id) })),
      texts: s.musicList.map((m) => JSON.stringify(m)),
    }));
  }
  /** Runs once while an import makes its texts: the user's edit. */
  duringImport: (() => void) | null = null;
  async importSheets(
    sheets: BackupSheet[],
    mode: string,
    onProgress?: (c: number, t: number, title: string) => void,
    expected?: number,
  ) {
    const edit = this.duringImport;
    this.duringImport = null;
    edit?.();
    if (expected !== undefined && expected !== this.revision) throw new Error(this.staleMessage);
    if (mode === "overwrite") this.sheets = [sheet("favorite", "默认收藏", [])];
    sheets.forEach((s, i) => {
      onProgress?.(i + 1, sheets.length, s.title);
      this.sheets.push({ ...s, id: `${s.id}-imported` });
    });
    this.revision += 1;
    return { sheetsCount: sheets.length, songsCount: sheets.reduce((n, s) => n + s.musicList.length, 0) };
  }
  async applySyncedSheets(sheets: BackupSheet[], expected?: number) {
    if (expected !== undefined && expected !== this.revision) throw new Error(this.staleMessage);
    this.sheets = sheets.map((s) => ({ ...s, musicList: [...s.musicList] }));
    return { sheetsCount: sheets.length, songsCount: 0 };
  }
  onUserSheetsMutated(listener: () => void) {
    this.listeners.push(listener);
    return () => {};
  }
  edit(sheets: BackupSheet[]) {
    this.sheets = sheets;
    this.revision += 1;
    this.listeners.forEach((l) => l());
  }
}

class FakeDav {
  text: string | null = null;
  etag = 0;
  failWith: string | null = null;
  ignoresPreconditions = false;
  /** Apache right after a write: a download's answer names the version weak, a HEAD strong. */
  weakOnGet = false;
  /** Apache within a second of a write: this many more HEADs (and every GET meanwhile) name the version weak. */
  weakStats = 0;
  /** Runs at each HEAD, before it answers. */
  onStat: (() => void) | null = null;
  /** Runs once between the sync's GET and its PUT: another device writes. */
  betweenGetAndPut: (() => void) | null = null;
  puts: string[] = [];
  conditions: Array<{ ifMatch?: string; ifNoneMatch?: string }> = [];
  calls: string[] = [];
  write(text: string) {
    this.text = text;
    this.etag += 1;
  }
  private fail(op: string) {
    this.calls.push(op);
    if (this.failWith) throw new Error(this.failWith);
  }
  port = {
    test: async () => (this.fail("test"), true),
    get: async () => {
      this.fail("get");
      const tag = `${this.weakOnGet || this.weakStats > 0 ? "W/" : ""}"${this.etag}"`;
      const answer = this.text === null ? null : { content: this.text, etag: tag };
      const race = this.betweenGetAndPut;
      this.betweenGetAndPut = null;
      race?.();
      return answer;
    },
    read: async () => {
      const got = await this.port.get();
      return got && { document: JSON.parse(got.content) as unknown, etag: got.etag };
    },
    stat: async () => {
      this.fail("stat");
      this.onStat?.();
      const weak = this.weakStats > 0 ? ((this.weakStats -= 1), "W/") : "";
      return { exists: this.text !== null, etag: this.text === null ? null : `${weak}"${this.etag}"` };
    },
    put: async (
      _c: WebDavCredentials,
      _p: string,
      content: string,
      cond: { ifMatch?: string; ifNoneMatch?: string } = {},
    ) => {
      this.fail("put");
      this.conditions.push(cond);
      if (!this.ignoresPreconditions) {
        if (cond.ifMatch && (this.text === null || cond.ifMatch !== `"${this.etag}"`))
          throw new Error("WebDAV PUT failed: HTTP 412");
        if (cond.ifNoneMatch === "*" && this.text !== null) throw new Error("WebDAV PUT failed: HTTP 412");
      }
      this.puts.push(content);
      this.write(content);
    },
  };
}

function setup(config: Record<string, unknown> = ACCOUNT) {
  const store = new FakeStore();
  const dav = new FakeDav();
  let meta: unknown = null;
  const snapshots: string[] = [];
  const files = new Map<string, string>();
  const settingsListeners: Array<(patch: Record<string, unknown>) => void> = [];
  let hiddenListener: () => void = () => {};
  let hidden = false;
  const deps: BackupDeps = {
    store,
    webdav: dav.port,
    readDocument: async (path) => {
      const text = files.get(path);
      return text === undefined ? null : { document: JSON.parse(text) as unknown };
    },
    writeFile: async (path, text) => (files.set(path, text), true),
    readSettings: async () => ({ ...config }),
    onSettingsChange: (l) => (settingsListeners.push(l), () => {}),
    loadMeta: () => meta,
    saveMeta: (m) => void (meta = m),
    saveSnapshot: async (text) => void snapshots.push(text),
    snapshotRemote: async () => {
      if (dav.text !== null) snapshots.push(dav.text);
    },
    clock: {
      now: () => Date.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (run, ms) => setInterval(run, ms),
      yieldToPage: async () => {},
    },
    page: { hidden: () => hidden, onHidden: (l) => ((hiddenListener = l), () => {}) },
  };
  const service = new BackupService(deps);
  return {
    service,
    store,
    dav,
    snapshots,
    files,
    meta: () => meta as { lastSyncHash: string; serverKey: string } | null,
    setMeta: (m: unknown) => void (meta = m),
    changeSettings: (patch: Record<string, unknown>) => settingsListeners.forEach((l) => l(patch)),
    hide: () => ((hidden = true), hiddenListener()),
  };
}

type World = ReturnType<typeof setup>;

/** A world where the last sync left both sides at `sheets`. */
async function synced(sheets: BackupSheet[]) {
  const world = setup();
  world.store.sheets = sheets;
  world.dav.write(doc(sheets));
  world.setMeta({
    serverKey: serverKey(CREDS),
    lastSyncHash: sheetsHash(sheets),
    lastSyncAt: 1,
    lastDirection: "push",
  });
  return world;
}

describe("backup document", () => {
  it("hashes as specified and merges local songs first", () => {
    expect(syncHash("abc")).toBe("1a47e90b823ec10f3");
    const merged = mergeSheets(
      [sheet("favorite", "默认收藏", [1, 2]), sheet("a", "Rock", [3]), sheet("l", "Only here", [])],
      [sheet("x", "Rock", [4, 3]), sheet("favorite", "默认收藏", [2, 5]), sheet("r", "Only there", [6])],
    );
    expect(shape(merged)).toEqual(["favorite:默认收藏:1,2,5", "a:Rock:3,4", "l:Only here:", "r:Only there:6"]);
  });

  it("merges 20,000 sheets a side with a linear number of reads of the remote list", () => {
    const N = 20_000;
    // Local ids match nothing remote; titles match in reverse order, every
    // title twice on the remote side (the first unmatched one is taken).
    const local = Array.from({ length: N }, (_, i) => sheet(`l${i}`, `T${i % (N / 2)}`, i % 500 === 0 ? [i] : []));
    const remoteList = Array.from({ length: N }, (_, i) => sheet(`r${i}`, `T${(N - 1 - i) % (N / 2)}`, []));
    let reads = 0;
    const remote = new Proxy(remoteList, {
      get(target, key, receiver) {
        if (typeof key === "string" && /^\d+$/.test(key) && ++reads > 10 * N) throw new Error("quadratic reads");
        return Reflect.get(target, key, receiver) as unknown;
      },
    });
    const merged = mergeSheets(local, remote);
    expect(reads).toBeLessThanOrEqual(10 * N);
    expect(merged).toHaveLength(N);
    // l0 (T0) takes the first remote T0: r9999.
    expect(merged[0]).toEqual(sheet("l0", "T0", [0]));
    expect(merged.filter((s) => s.musicList.length > 0)).toHaveLength(N / 500);
  });

  it.each([
    ["a version 2 document", '{"version":2,"musicSheets":[]}', "不支持的备份文件格式"],
    ["a sheet without a title", '{"version":1,"musicSheets":[{"id":"a"}]}', "第 1 个歌单缺少 id 或 title"],
    [
      "a song without a platform",
      '{"musicSheets":[{"id":"a","title":"A","musicList":[{"id":1},{"id":2}]}]}',
      "「A」第 1 首",
    ],
    [
      "a song with an infinite id",
      '{"version":1,"musicSheets":[{"id":"a","title":"A","musicList":[{"platform":"p","id":1e999}]}]}',
      "第 1 首",
    ],
    [
      "a sheet over the limit",
      '{"version":1,"musicSheets":[{"id":"a","title":"A","musicList":[{"platform":"p","id":1},{"platform":"p","id":2},{"platform":"p","id":3}]}]}',
      "超过 2 首",
    ],
    ["text that is not JSON", "<html>", "JSON"],
  ])("refuses %s, naming where", (_name, text, message) => {
    expect(() => parseBackupDocument(text, 0, 2)).toThrow(message);
  });

  it.each<[string, Array<string | number>, Array<string | number | MusicItem>, boolean]>([
    ["the same songs", [1, 2, 3], [1, 2, 3], false],
    ["songs added between and after", [1, 2, 3], [0, 1, 9, 2, 3, 4], false],
    ["the same songs in another order", [1, 2, 3], [3, 1, 2], false],
    ["a song repeated here, once there", [1, 2, 1], [2, 1], false],
    ["a number id here, its text there", [1, "2"], ["1", 2], false],
    ["a song missing", [1, 2, 3], [1, 3], true],
    ["a song missing after a reordered one", [1, 2, 3], [2, 1], true],
    ["the same id of another platform", [1], [song(1, "q")], true],
    ["every song gone", [1], [], true],
  ])("a replacement with %s drops something: %s", (_, before, after, drops) => {
    const here = [sheet("favorite", "默认收藏", []), sheet("a", "A", before)];
    const there = [
      sheet("favorite", "默认收藏", []),
      { id: "a", title: "A", musicList: after.map((s) => (typeof s === "object" ? s : song(s))) },
    ];
    expect(dropsSomething(here, there)).toBe(drops);
  });

  it("reads versionless documents and renews unusable sheet ids", () => {
    const parsed = parseBackupDocument(
      JSON.stringify({
        musicSheets: [
          { id: "x".repeat(65), title: "A" },
          { id: "b\u0001", title: "B" },
        ],
      }),
      7,
    );
    expect(parsed.createdAt).toBe(7);
    expect(parsed.musicSheets.map((s) => s.id)).toEqual(["", ""]);
  });
});

describe("three-way sync", () => {
  const base = [sheet("favorite", "默认收藏", [1]), sheet("a", "A", [2])];
  const cases: Array<{
    name: string;
    local?: BackupSheet[];
    remote?: BackupSheet[] | string | null;
    noBase?: boolean;
    direction: string;
    local_after: string[];
    remote_after: string[] | null;
  }> = [
    {
      name: "only the local side changed",
      local: [sheet("favorite", "默认收藏", [1, 3]), sheet("a", "A", [2])],
      direction: "push",
      local_after: ["favorite:默认收藏:1,3", "a:A:2"],
      remote_after: ["favorite:默认收藏:1,3", "a:A:2"],
    },
    {
      name: "only the remote side changed",
      remote: [sheet("favorite", "默认收藏", [1]), sheet("b", "B", [9])],
      direction: "pull",
      local_after: ["favorite:默认收藏:1", "b:B:9"],
      remote_after: ["favorite:默认收藏:1", "b:B:9"],
    },
    {
      name: "both changed",
      local: [sheet("favorite", "默认收藏", [1, 3]), sheet("a", "A", [2])],
      remote: [sheet("favorite", "默认收藏", [1]), sheet("a2", "A", [2, 4])],
      direction: "merge",
      local_after: ["favorite:默认收藏:1,3", "a:A:2,4"],
      remote_after: ["favorite:默认收藏:1,3", "a:A:2,4"],
    },
    {
      name: "nothing changed",
      direction: "noop",
      local_after: ["favorite:默认收藏:1", "a:A:2"],
      remote_after: ["favorite:默认收藏:1", "a:A:2"],
    },
    {
      name: "no remote document",
      remote: null,
      noBase: true,
      direction: "push",
      local_after: ["favorite:默认收藏:1", "a:A:2"],
      remote_after: ["favorite:默认收藏:1", "a:A:2"],
    },
    {
      name: "an empty remote document",
      remote: doc([]),
      direction: "push",
      local_after: ["favorite:默认收藏:1", "a:A:2"],
      remote_after: ["favorite:默认收藏:1", "a:A:2"],
    },
    {
      name: "a radio-only remote document",
      remote: JSON.stringify({
        version: 1,
        musicSheets: [{ id: "__radio_favorite__", title: "R", musicList: [{ platform: "radio-browser", id: 1 }] }],
      }),
      noBase: true,
      direction: "push",
      local_after: ["favorite:默认收藏:1", "a:A:2"],
      remote_after: ["favorite:默认收藏:1", "a:A:2"],
    },
    {
      name: "a remote document whose favourites hold only stations",
      remote: JSON.stringify({
        version: 1,
        musicSheets: [{ id: "favorite", title: "默认收藏", musicList: [{ platform: "radio-browser", id: 1 }] }],
      }),
      direction: "push",
      local_after: ["favorite:默认收藏:1", "a:A:2"],
      remote_after: ["favorite:默认收藏:1", "a:A:2"],
    },
    {
      name: "a fresh library against a filled server",
      local: [sheet("favorite", "默认收藏", [])],
      noBase: true,
      direction: "pull",
      local_after: ["favorite:默认收藏:1", "a:A:2"],
      remote_after: ["favorite:默认收藏:1", "a:A:2"],
    },
  ];
  it.each(cases)("$name: $direction", async (c) => {
    const world = await synced(base);
    if (c.local) world.store.sheets = c.local;
    if (c.remote !== undefined) {
      if (c.remote === null) world.dav.text = null;
      else world.dav.write(typeof c.remote === "string" ? c.remote : doc(c.remote));
    }
    if (c.noBase) world.setMeta(null);
    const result = await world.service.syncWebDAV();
    expect(result).toMatchObject({ success: true, direction: c.direction });
    expect(shape(world.store.sheets)).toEqual(c.local_after);
    expect(world.dav.text === null ? null : shape(JSON.parse(world.dav.text).musicSheets)).toEqual(c.remote_after);
    expect(world.meta()?.lastSyncHash).toBe(sheetsHash(world.store.sheets));
    expect(world.service.getSyncStatus()).toMatchObject({ phase: "success", lastDirection: c.direction });
  });

  it.each([
    ["a foreign document", "<html>not a backup</html>"],
    ["a newer format", '{"version":2,"musicSheets":[]}'],
    [
      "a hostile sheet",
      '{"version":1,"musicSheets":[{"id":"a","title":"A","musicList":[{"platform":{"x":1},"id":1}]}]}',
    ],
  ])("changes neither side for %s", async (_name, text) => {
    const world = await synced(base);
    world.store.sheets = [sheet("favorite", "默认收藏", [1, 7])];
    world.dav.write(text);
    const result = await world.service.syncWebDAV();
    expect(result.success).toBe(false);
    expect(world.dav.text).toBe(text);
    expect(shape(world.store.sheets)).toEqual(["favorite:默认收藏:1,7"]);
    expect(world.service.getSyncStatus().phase).toBe("error");
    expect(world.meta()?.lastSyncHash).toBe(sheetsHash(base));
  });

  it("reports server errors, keeps the meta, and never stays syncing", async () => {
    const world = await synced(base);
    world.dav.failWith = "Couldn't connect to server";
    expect(await world.service.syncWebDAV()).toEqual({ success: false, error: "Couldn't connect to server" });
    expect(world.service.getSyncStatus().phase).toBe("error");
    expect(world.meta()?.lastSyncHash).toBe(sheetsHash(base));
  });

  it("restarts once when another device wrote between the read and the write, and keeps both edits", async () => {
    const world = await synced(base);
    world.store.sheets = [sheet("favorite", "默认收藏", [1, 3]), sheet("a", "A", [2])];
    world.dav.betweenGetAndPut = () =>
      world.dav.write(doc([sheet("favorite", "默认收藏", [1]), sheet("a", "A", [2, 8])]));
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: "merge" });
    expect(shape(JSON.parse(world.dav.text!).musicSheets)).toEqual(["favorite:默认收藏:1,3", "a:A:2,8"]);
  });

  it("writes nothing when the server moves twice", async () => {
    const world = await synced(base);
    world.store.sheets = [sheet("favorite", "默认收藏", [1, 3])];
    const theirs = doc([sheet("favorite", "默认收藏", [1, 9])]);
    // Another device writes between every read and write.
    const race = () => {
      world.dav.write(theirs);
      world.dav.betweenGetAndPut = race;
    };
    world.dav.betweenGetAndPut = race;
    const result = await world.service.syncWebDAV();
    expect(result.success).toBe(false);
    expect(world.dav.puts).toEqual([]);
    expect(world.dav.text).toBe(theirs);
  });

  it("keeps an edit made during the sync and syncs it in the next round", async () => {
    vi.useFakeTimers();
    try {
      const world = await synced(base);
      world.dav.write(doc([sheet("favorite", "默认收藏", [1]), sheet("b", "B", [9])]));
      // The user adds a song while the document is on its way.
      world.dav.betweenGetAndPut = () =>
        world.store.edit([sheet("favorite", "默认收藏", [1, 5]), sheet("a", "A", [2])]);
      const run = world.service.syncWebDAV();
      await vi.advanceTimersByTimeAsync(800);
      expect(await run).toMatchObject({ success: true, direction: "merge" });
      expect(shape(world.store.sheets)).toEqual(["favorite:默认收藏:1,5", "a:A:2", "b:B:9"]);
      expect(shape(JSON.parse(world.dav.text!).musicSheets)).toEqual(["favorite:默认收藏:1,5", "a:A:2", "b:B:9"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("saves what a pull or a push drops before replacing it", async () => {
    const pulled = await synced(base);
    pulled.dav.write(doc([sheet("favorite", "默认收藏", [1])]));
    await pulled.service.syncWebDAV();
    expect(pulled.snapshots.map((t) => shape(JSON.parse(t).musicSheets))).toEqual([["favorite:默认收藏:1", "a:A:2"]]);

    const pushed = await synced(base);
    pushed.store.sheets = [sheet("favorite", "默认收藏", [1])];
    await pushed.service.syncWebDAV();
    expect(pushed.snapshots).toEqual([doc(base)]);
  });

  it.each([
    ["the document this device last synced, sheets unchanged", () => {}, 0],
    ["a document another device wrote since", (w: World) => w.dav.write(doc([sheet("x", "X", [7])])), 1],
    ["sheets changed here since", (w: World) => w.store.edit([sheet("favorite", "默认收藏", [1])]), 1],
    ["no record of the last sync (another device's document)", (w: World) => w.setMeta(null), 1],
    ["no document on the server", (w: World) => void (w.dav.text = null), 0],
  ])("a WebDAV backup over %s keeps the server's document first only when it cannot tell", async (_, change, kept) => {
    const world = await synced(base);
    await world.service.syncWebDAV(); // records the document's ETag
    world.dav.calls = [];
    change(world);
    const replaced = world.dav.text;
    expect(await world.service.backupToWebDAV()).toMatchObject({ success: true });
    expect(world.snapshots).toEqual(kept ? [replaced] : []);
    expect(world.dav.calls).not.toContain("get");
  });

  it("merges over the sheet limit fail and change nothing", async () => {
    const world = await synced(base);
    const many = Array.from({ length: 100_000 }, (_, i) => i + 10);
    world.store.sheets = [sheet("favorite", "默认收藏", [1, ...many.slice(0, 60_000)])];
    world.dav.write(doc([sheet("favorite", "默认收藏", [1, ...many.slice(50_000)])]));
    const remoteBefore = world.dav.text;
    expect(await world.service.syncWebDAV()).toEqual({ success: false, error: "歌单歌曲数量已达上限（100000）" });
    expect(world.dav.text).toBe(remoteBefore);
    expect(world.store.sheets[0].musicList).toHaveLength(60_001);
    // Merging and hashing 110,000 songs: a second or two alone, far more on a busy small machine.
  }, 60_000);

  it("takes a weak and a strong ETag with the same tag for the same version", async () => {
    const world = await synced(base);
    world.dav.weakOnGet = true;
    world.dav.write(doc([...base, sheet("x", "X", [7])]));
    world.store.edit([...world.store.sheets, sheet("y", "Y", [8])]);
    world.dav.conditions = [];
    // Read weak, checked strong: no conflict, and the upload is conditional
    // on the version read.
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: "merge" });
    expect(world.dav.conditions).toEqual([{ ifMatch: `"${world.dav.etag - 1}"` }]);
    // A pull keeps the tag its download gave (weak); the HEAD's strong one
    // later is the same version: the next sync idles.
    world.dav.write(doc([sheet("favorite", "默认收藏", [1])]));
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: "pull" });
    world.dav.calls = [];
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: "noop" });
    expect(world.dav.calls).toEqual(["stat"]);
  });

  it("a merge of 20,000 sheets a side reads the store's sheets a fixed number of times", async () => {
    const world = setup();
    const many = (prefix: string) =>
      Array.from({ length: 20_000 }, (_, i) => sheet(`${prefix}${i}`, `${prefix.toUpperCase()}${i}`, []));
    world.store.sheets = [sheet("favorite", "默认收藏", [1]), ...many("l")];
    world.dav.write(doc([sheet("favorite", "默认收藏", [2]), ...many("r")]));
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: "merge", sheetsCount: 40_001 });
    expect(world.store.exports).toBeLessThanOrEqual(2);
    expect(JSON.parse(world.dav.text!).musicSheets).toHaveLength(40_001);
  });

  describe("a document read with a weak ETag (Apache within a second of a write)", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const syncOnClock = async (world: World) => {
      const result = world.service.syncWebDAV();
      await vi.runAllTimersAsync();
      return result;
    };
    const bothEdited = async () => {
      const world = await synced(base);
      world.dav.write(doc([...base, sheet("x", "X", [7])]));
      world.store.edit([...world.store.sheets, sheet("y", "Y", [8])]);
      world.dav.conditions = [];
      world.dav.calls = [];
      return world;
    };

    it("uploads only once the tag is strong, conditional on it", async () => {
      const world = await bothEdited();
      world.dav.weakStats = 3;
      expect(await syncOnClock(world)).toMatchObject({ success: true, direction: "merge" });
      expect(world.dav.conditions).toEqual([{ ifMatch: `"${world.dav.etag - 1}"` }]);
      expect(world.dav.calls).toEqual(["get", "stat", "stat", "stat", "stat", "put", "stat"]);
    });

    it("restarts when another device writes while the tag is weak, and keeps both edits", async () => {
      const world = await bothEdited();
      world.dav.weakStats = 2;
      let stats = 0;
      world.dav.onStat = () => {
        if (++stats === 2) world.dav.write(doc([...base, sheet("x", "X", [7]), sheet("z", "Z", [9])]));
      };
      expect(await syncOnClock(world)).toMatchObject({ success: true, direction: "merge" });
      expect(world.dav.conditions.every((c) => c.ifMatch && !c.ifMatch.startsWith("W/"))).toBe(true);
      expect(shape(JSON.parse(world.dav.text!).musicSheets)).toEqual([...shape(base), "y:Y:8", "x:X:7", "z:Z:9"]);
    });

    it("writes nothing when the tag never turns strong", async () => {
      const world = await bothEdited();
      const before = world.dav.text;
      world.dav.weakStats = Infinity;
      expect(await syncOnClock(world)).toEqual({ success: false, error: ERR_WEAK_ETAG });
      expect(world.dav.calls.filter((c) => c === "stat")).toHaveLength(WEAK_ETAG_TRIES + 1);
      expect(world.dav.puts).toEqual([]);
      expect(world.dav.text).toBe(before);
    });
  });

  it("idles without a download when nothing moved on either side", async () => {
    const world = await synced(base);
    await world.service.syncWebDAV();
    world.dav.calls = [];
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: "noop" });
    expect(world.dav.calls).toEqual(["stat"]);
  });

  it("needs the whole account and a matching server for the base", async () => {
    const world = setup({ ...ACCOUNT, "backup.webdav.password": "" });
    expect(await world.service.syncWebDAV()).toEqual({ success: false, error: "webdav_data_not_complete" });
    expect(world.dav.calls).toEqual([]);
    expect(serverKey(CREDS)).not.toBe(serverKey({ ...CREDS, username: "v" }));
    expect(serverKey(CREDS)).toBe(serverKey({ ...CREDS, url: "http://127.0.0.1:1/dav///" }));
  });
});

describe("restores", () => {
  it("an append restore from WebDAV takes the remote hash as base, so the next sync pushes", async () => {
    const world = setup();
    world.store.sheets = [sheet("favorite", "默认收藏", [1])];
    world.dav.write(doc([sheet("r", "R", [4])]));
    const progress: unknown[] = [];
    world.service.onProgress((p) => progress.push(p));
    expect(await world.service.restoreFromWebDAV("append")).toMatchObject({ success: true, sheetsCount: 1 });
    expect(progress).toEqual([{ current: 1, total: 1, sheetTitle: "R" }]);
    expect(await world.service.syncWebDAV()).toMatchObject({ direction: "push" });
    expect(shape(world.store.sheets)).toEqual(["favorite:默认收藏:1", "r-imported:R:4"]);
  });

  it.each([
    ["nothing changed since: the next sync has nothing to do", null, "noop"],
    ["an edit made while the store's sheets were hashed: the next sync sends it", [7], "push"],
  ])("an overwrite restore from WebDAV takes the store's sheets as base; %s", async (_, edited, next) => {
    const world = setup();
    world.store.sheets = [sheet("favorite", "默认收藏", [1])];
    world.dav.write(doc([sheet("favorite", "默认收藏", [4]), sheet("r", "R", [5])]));
    // The fake store renews imported ids: the store's sheets are not the document's.
    world.store.duringImport = () => {
      if (edited) world.store.duringKeys = () => world.store.edit([...world.store.sheets, sheet("e", "E", edited)]);
    };
    expect(await world.service.restoreFromWebDAV("overwrite")).toMatchObject({ success: true, sheetsCount: 2 });
    expect(await world.service.syncWebDAV()).toMatchObject({ success: true, direction: next });
    const onServer = shape(JSON.parse(world.dav.text!).musicSheets);
    expect(onServer.includes("e:E:7")).toBe(!!edited);
  });

  it.each([
    [
      "texts to escape and an empty sheet",
      [sheet("favorite", "默认收藏", [1, "2"]), sheet('a"\\\u2028', 'A "引号" \u0001', [])],
    ],
    [
      "a sheet longer than one slice",
      [
        sheet("favorite", "默认收藏", []),
        sheet(
          "l",
          "L",
          Array.from({ length: 60_001 }, (_, i) => i),
        ),
        sheet("b", "B", [1]),
      ],
    ],
  ])("a file backup writes the document JSON.stringify would, made of the stored song texts: %s", async (_, sheets) => {
    const world = setup();
    world.store.sheets = sheets;
    vi.spyOn(Date, "now").mockReturnValue(1700000000123);
    const songsCount = sheets.reduce((n, s) => n + s.musicList.length, 0);
    expect(await world.service.backupToFile("/b.json")).toEqual({
      success: true,
      sheetsCount: sheets.length,
      songsCount,
    });
    expect(world.files.get("/b.json")).toBe(
      JSON.stringify({ version: 1, createdAt: 1700000000123, musicSheets: world.store.sheets }),
    );
    vi.restoreAllMocks();
  });

  it("an overwrite restore from a file keeps the replaced library as a snapshot", async () => {
    const world = setup();
    world.store.sheets = [sheet("favorite", "默认收藏", [1]), sheet("a", "A", [2])];
    world.files.set("/b.json", doc([sheet("r", "R", [4])]));
    expect(await world.service.restoreFromFile("/b.json", "overwrite")).toMatchObject({
      success: true,
      sheetsCount: 1,
      songsCount: 1,
    });
    expect(world.snapshots.map((t) => shape(JSON.parse(t).musicSheets))).toEqual([["favorite:默认收藏:1", "a:A:2"]]);
    // A sheet made while the import runs is in the snapshot kept before the library goes.
    world.store.duringImport = () => world.store.edit([...world.store.sheets, sheet("new", "New", [7])]);
    expect(await world.service.restoreFromFile("/b.json", "overwrite")).toMatchObject({ success: true });
    expect(shape(JSON.parse(world.snapshots.at(-1)!).musicSheets)).toEqual([
      "favorite:默认收藏:",
      "r-imported:R:4",
      "new:New:7",
    ]);
    expect(await world.service.restoreFromFile("/missing.json", "append")).toEqual({
      success: false,
      error: "读取备份文件失败",
    });
  });
});

describe("automatic sync", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs after start, 3 s after the last of several edits, on hiding and every 5 minutes", async () => {
    const world = setup({ ...ACCOUNT, "backup.webdav.autoSync": true });
    await world.service.initAutoSync();
    expect(world.dav.calls.filter((c) => c === "get")).toHaveLength(1);
    const gets = () => world.dav.calls.filter((c) => c === "get").length;

    for (const ids of [[1], [1, 2], [1, 2, 3]]) {
      world.store.edit([sheet("favorite", "默认收藏", ids)]);
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(gets()).toBe(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(gets()).toBe(2);

    world.store.edit([sheet("favorite", "默认收藏", [4])]);
    world.hide();
    await vi.advanceTimersByTimeAsync(0);
    expect(gets()).toBe(3);

    world.changeSettings({ "backup.webdav.autoSync": false });
    world.store.edit([sheet("favorite", "默认收藏", [5])]);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(gets()).toBe(3);
  });

  it("collapses calls during a run into one follow-up 800 ms after it", async () => {
    const world = setup({ ...ACCOUNT, "backup.webdav.autoSync": true });
    await world.service.initAutoSync();
    const first = world.service.syncWebDAV();
    expect(world.service.syncWebDAV()).toBe(first);
    expect(world.service.syncWebDAV()).toBe(first);
    await first;
    const gets = world.dav.calls.length;
    await vi.advanceTimersByTimeAsync(799);
    expect(world.dav.calls.length).toBe(gets);
    await vi.advanceTimersByTimeAsync(1);
    expect(world.dav.calls.length).toBeGreaterThan(gets);
  });
});
