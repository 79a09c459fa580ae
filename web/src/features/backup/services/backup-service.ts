// "@infra/backup": the playlists to and from a backup file or one document on
// the user's WebDAV server, and the three-way sync with that document.
//
// Two devices writing at once: before every upload the sync asks the server
// for the document's ETag again (HEAD) and sends the upload conditionally,
// If-Match with the strong ETag of the version it read, If-None-Match: * when
// there was no document. A version read with a weak ETag only (Apache's for
// about a second after a write) is asked for again until its tag is strong;
// it is never overwritten unconditionally. A 412 or a moved ETag restarts the
// sync once; a second one fails without writing. Servers that ignore both
// headers (rclone), or give no ETag at all, are only narrowed by the HEAD. An edit during a sync makes the store refuse the local apply; the
// sync then runs again 800 ms later, so the edit is part of the next round.
import { ListenerSet } from "@/shared/infra/listeners";
import { FAVORITE_SHEET_ID, MAX_SHEET_SIZE, WEBDAV_BACKUP_PATH, type MusicItem } from "@/shared/music/records";
import { settingOf, type AppConfig } from "@/shared/config/default-app-config";
import {
  dropsSomething,
  mergeSheets,
  normalizeBackupSheets,
  parseBackupDocument,
  readBackupDocument,
  sheetsHash,
  songCount,
  syncHash,
  type BackupDocument,
  type BackupSheet,
  type SheetKeys,
  type SongKey,
} from "../model/backup-document";

export type SyncDirection = "push" | "pull" | "merge" | "noop";
export type RestoreMode = "append" | "overwrite";

export interface BackupResult {
  success: boolean;
  error?: string;
  sheetsCount?: number;
  songsCount?: number;
  direction?: SyncDirection;
}

export interface BackupProgress {
  current: number;
  total: number;
  sheetTitle?: string;
}

export interface SyncStatus {
  phase: "idle" | "syncing" | "success" | "error";
  lastSyncAt: number | null;
  lastDirection?: SyncDirection;
  error?: string;
}

export interface WebDavSyncMeta {
  serverKey: string;
  lastSyncHash: string;
  lastSyncAt: number;
  lastDirection: SyncDirection;
  /** The document's ETag right after that sync, when the server gave one. */
  etag?: string | null;
}

export interface WebDavCredentials {
  url: string;
  username: string;
  password: string;
}

export interface ImportCounts {
  sheetsCount: number;
  songsCount: number;
}

/** What the service needs of the music sheet store. */
export interface BackupSheetStore {
  /**
   * Every exported sheet in order, with its songs' keys and stored JSON
   * texts (songs whose text does not read as one left out), in one call.
   */
  getSheetsExport(): Promise<Array<{ id: string; title: string; keys: SongKey[]; texts: string[] }>>;
  importSheets(
    sheets: BackupSheet[],
    mode: RestoreMode,
    onProgress?: (current: number, total: number, title: string) => void,
    expectedRevision?: number,
  ): Promise<ImportCounts>;
  applySyncedSheets(sheets: BackupSheet[], expectedRevision?: number): Promise<ImportCounts>;
  onUserSheetsMutated(listener: () => void): () => void;
  readonly revision: number;
  /** The store's text for a refused apply. */
  readonly staleMessage: string;
}

export interface WebDavPort {
  test(credentials: WebDavCredentials): Promise<boolean>;
  put(
    credentials: WebDavCredentials,
    path: string,
    content: string,
    condition?: { ifMatch?: string; ifNoneMatch?: "*" },
  ): Promise<void>;
  get(credentials: WebDavCredentials, path: string): Promise<{ content: string; etag: string | null } | null>;
  /** The document parsed (not JSON: the parser's message is thrown); null without one. */
  read(credentials: WebDavCredentials, path: string): Promise<{ document: unknown; etag: string | null } | null>;
  stat(credentials: WebDavCredentials, path: string): Promise<{ exists: boolean; etag: string | null }>;
}

export interface BackupClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  /** Gives the page a turn (a repaint) within long lists. */
  yieldToPage(): Promise<void>;
}

export interface BackupDeps {
  store: BackupSheetStore;
  webdav: WebDavPort;
  /** A backup file parsed (not JSON: the parser's message is thrown); null when it cannot be read. */
  readDocument(path: string): Promise<{ document: unknown } | null>;
  writeFile(path: string, text: string): Promise<boolean>;
  readSettings(): Promise<AppConfig>;
  onSettingsChange(listener: (patch: AppConfig) => void): () => void;
  loadMeta(): unknown;
  saveMeta(meta: WebDavSyncMeta): void;
  /** Keeps a document that an operation is about to replace with less. */
  saveSnapshot(text: string): Promise<void>;
  /** Keeps the server's document as a snapshot, without reading it here. */
  snapshotRemote(credentials: WebDavCredentials, path: string): Promise<void>;
  clock: BackupClock;
  page: { hidden(): boolean; onHidden(listener: () => void): () => void };
}

export const AUTO_SYNC_DELAY_MS = 3_000;
export const FOLLOW_UP_DELAY_MS = 800;
export const SYNC_INTERVAL_MS = 300_000;
const MAX_STALE_RETRIES = 5;
/** How long an upload waits for the document's weak ETag to turn strong: 20 × 500 ms. */
export const WEAK_ETAG_WAIT_MS = 500;
export const WEAK_ETAG_TRIES = 20;
const SONGS_LAID_PER_TURN = 50_000;
const SONGS_PARSED_PER_TURN = 5_000;

export const ERR_INCOMPLETE = "webdav_data_not_complete";
export const ERR_NO_BACKUP = "webdav_backup_file_not_exist";
export const ERR_CONNECT = "WebDAV 连接失败";
export const ERR_WRITE_FILE = "写入备份文件失败";
export const ERR_READ_FILE = "读取备份文件失败";
export const ERR_CONFLICT = "远程歌单在同步期间被另一台设备修改，本次未写入";
export const ERR_WEAK_ETAG = "远程歌单的版本无法确认（服务器只给出弱 ETag），本次未写入";
const sheetLimitMessage = `歌单歌曲数量已达上限（${MAX_SHEET_SIZE}）`;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function credentialsOf(config: AppConfig): WebDavCredentials | null {
  const url = trimmed(settingOf(config, "backup.webdav.url"));
  const username = trimmed(settingOf(config, "backup.webdav.username"));
  const stored: unknown = settingOf(config, "backup.webdav.password");
  const password = typeof stored === "string" ? stored : "";
  return url && username && password ? { url, username, password } : null;
}

export function serverKey(credentials: WebDavCredentials): string {
  return syncHash(`${credentials.url.replace(/\/+$/, "")}\u0000${credentials.username}`);
}

function readMeta(value: unknown): WebDavSyncMeta | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const meta = value as WebDavSyncMeta;
  return typeof meta.serverKey === "string" && typeof meta.lastSyncHash === "string" ? meta : null;
}

const strongEtag = (etag: string | null | undefined): etag is string => !!etag && !etag.startsWith("W/");

/**
 * Whether two ETags name the same version of the document, weak or strong:
 * Apache marks a file's ETag weak for about a second after a write and then
 * gives the same tag strong, which is not a change.
 */
const sameVersion = (a: string | null | undefined, b: string | null | undefined): boolean =>
  !!a && !!b && a.replace(/^W\//, "") === b.replace(/^W\//, "");

class Conflict extends Error {}
class Stale extends Error {}

function onlyEmptyFavorites(sheets: ReadonlyArray<SheetKeys>): boolean {
  return sheets.every((s) => s.id === FAVORITE_SHEET_ID && s.musicList.length === 0);
}

export class BackupService {
  private readonly progress = new ListenerSet<[BackupProgress]>("[backup] progress listener error:");
  private readonly statusListeners = new ListenerSet<[SyncStatus]>("[backup] sync status listener error:");
  private config: AppConfig | null = null;
  private status: SyncStatus;
  private running: Promise<BackupResult> | null = null;
  private wantedAgain = false;
  private scheduled: unknown = null;
  private autoStarted = false;

  constructor(private readonly deps: BackupDeps) {
    const meta = readMeta(deps.loadMeta());
    this.status = meta
      ? { phase: "idle", lastSyncAt: meta.lastSyncAt, lastDirection: meta.lastDirection }
      : { phase: "idle", lastSyncAt: null };
    deps.onSettingsChange((patch) => {
      if (this.config) this.config = { ...this.config, ...patch };
      if (patch["backup.webdav.autoSync"] === false) this.cancelScheduled();
    });
  }

  // ---- listeners and settings ----------------------------------------------

  onProgress(listener: (progress: BackupProgress) => void): () => void {
    return this.progress.add(listener);
  }

  onSyncStatus(listener: (status: SyncStatus) => void): () => void {
    return this.statusListeners.add(listener);
  }

  getSyncStatus(): SyncStatus {
    return { ...this.status };
  }

  private setStatus(status: SyncStatus): void {
    this.status = status;
    this.statusListeners.emit({ ...status });
  }

  private async settings(): Promise<AppConfig> {
    const fresh = await this.deps.readSettings();
    this.config = this.config ? { ...fresh, ...this.config } : { ...fresh };
    return this.config;
  }

  private autoSyncOn(): boolean {
    return this.config !== null && settingOf(this.config, "backup.webdav.autoSync") === true;
  }

  // ---- documents ------------------------------------------------------------

  /**
   * The local sheets with their songs parsed, a slice of songs at a time
   * (sheets counted too) with turns for the page in between.
   */
  private async localSheets(): Promise<BackupSheet[]> {
    const sheets: BackupSheet[] = [];
    let work = 0;
    for (const sheet of await this.deps.store.getSheetsExport()) {
      const musicList: MusicItem[] = [];
      sheets.push({ id: sheet.id, title: sheet.title, musicList });
      for (const text of sheet.texts) {
        if (++work >= SONGS_PARSED_PER_TURN) ((work = 0), await this.deps.clock.yieldToPage());
        musicList.push(JSON.parse(text) as MusicItem);
      }
      if (++work >= SONGS_PARSED_PER_TURN) ((work = 0), await this.deps.clock.yieldToPage());
    }
    return sheets;
  }

  /**
   * The local sheets as song keys: what the hashes and the loss checks read,
   * without parsing every stored song (a sheet may hold 100,000).
   */
  private async localKeys(): Promise<SheetKeys[]> {
    return (await this.deps.store.getSheetsExport()).map((s) => ({ id: s.id, title: s.title, musicList: s.keys }));
  }

  /**
   * The local sheets' backup document, made of the stored song texts as they
   * are: the text `documentText` would write, without parsing every song;
   * with the keys of the songs it holds. Every piece of the text is laid in
   * one list (a slice of songs at a time, sheets counted too) and joined
   * once: a 24 MB document is copied once, not once per level of nesting.
   */
  private async localDocument(): Promise<{ text: string; sheets: SheetKeys[] }> {
    const pieces = [`{"version":1,"createdAt":${JSON.stringify(this.deps.clock.now())},"musicSheets":[`];
    const sheets: SheetKeys[] = [];
    let work = 0;
    for (const sheet of await this.deps.store.getSheetsExport()) {
      const { keys, texts } = sheet;
      sheets.push({ id: sheet.id, title: sheet.title, musicList: keys });
      if (sheets.length > 1) pieces.push(",");
      pieces.push(`{"id":${JSON.stringify(sheet.id)},"title":${JSON.stringify(sheet.title)},"musicList":[`);
      for (let i = 0; i < texts.length; i += 1) {
        if (++work >= SONGS_LAID_PER_TURN) ((work = 0), await this.deps.clock.yieldToPage());
        if (i > 0) pieces.push(",");
        pieces.push(texts[i]);
      }
      pieces.push("]}");
      if (++work >= SONGS_LAID_PER_TURN) ((work = 0), await this.deps.clock.yieldToPage());
    }
    pieces.push("]}");
    return { text: pieces.join(""), sheets };
  }

  /** The local sheets' hash in a turn of its own (a long sheet takes a while). */
  private async hashInTurn(sheets: ReadonlyArray<SheetKeys>): Promise<string> {
    await this.deps.clock.yieldToPage();
    const hash = sheetsHash(sheets);
    await this.deps.clock.yieldToPage();
    return hash;
  }

  private documentText(sheets: BackupSheet[]): string {
    const doc: BackupDocument = { version: 1, createdAt: this.deps.clock.now(), musicSheets: sheets };
    return JSON.stringify(doc);
  }

  /** The local sheets' keys with the store's revision they were read at. */
  private async localSide(): Promise<{ revision: number; keys: SheetKeys[] }> {
    const revision = this.deps.store.revision;
    return { revision, keys: await this.localKeys() };
  }

  /**
   * The backup document `read` answers, imported. An overwrite reads the
   * local side while the document is read, and first keeps what it would
   * drop as a snapshot; the store refuses the import when the sheets changed
   * after that was decided, and it is decided again.
   */
  private async importWithProgress(read: Promise<BackupDocument>, mode: RestoreMode): Promise<ImportCounts> {
    const { store } = this.deps;
    const report = (current: number, total: number, sheetTitle: string) =>
      this.progress.emit({ current, total, sheetTitle });
    const early = mode === "overwrite" ? this.localSide() : null;
    early?.catch(() => {});
    const doc = await read;
    // Each pass over a document of 20,000 sheets takes a while: the read,
    // this one and the store's each get a turn of their own.
    await this.deps.clock.yieldToPage();
    const incoming = normalizeBackupSheets(doc.musicSheets);
    if (mode === "append") return store.importSheets(incoming, mode, report);
    for (let attempt = 1; ; attempt += 1) {
      const { revision, keys } = attempt === 1 ? await early! : await this.localSide();
      if (dropsSomething(keys, incoming)) {
        const { text } = await this.localDocument();
        if (store.revision !== revision && attempt < MAX_STALE_RETRIES) continue;
        await this.deps.saveSnapshot(text);
      }
      try {
        return await store.importSheets(incoming, mode, report, revision);
      } catch (error) {
        if (messageOf(error) !== store.staleMessage || attempt >= MAX_STALE_RETRIES) throw error;
      }
    }
  }

  // ---- file backup ----------------------------------------------------------

  async backupToFile(path: string): Promise<BackupResult> {
    try {
      const { text, sheets } = await this.localDocument();
      if (!(await this.deps.writeFile(path, text))) return { success: false, error: ERR_WRITE_FILE };
      return { success: true, sheetsCount: sheets.length, songsCount: songCount(sheets) };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  restoreFromFile(path: string, mode: RestoreMode): Promise<BackupResult> {
    return this.restoreDocument(async () => {
      const read = await this.deps.readDocument(path);
      if (read === null) throw new Error(ERR_READ_FILE);
      // The host's answer was parsed in the turn it came in.
      await this.deps.clock.yieldToPage();
      return readBackupDocument(read.document, this.deps.clock.now());
    }, mode);
  }

  /** A backup document held in memory, read and imported as a file's would be. */
  restoreFromText(text: string, mode: RestoreMode): Promise<BackupResult> {
    return this.restoreDocument(async () => parseBackupDocument(text, this.deps.clock.now()), mode);
  }

  private async restoreDocument(read: () => Promise<BackupDocument>, mode: RestoreMode): Promise<BackupResult> {
    try {
      const counts = await this.importWithProgress(read(), mode);
      this.noteUserChange();
      return { success: true, ...counts };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  // ---- WebDAV ---------------------------------------------------------------

  async testWebDAV(): Promise<BackupResult> {
    try {
      const credentials = credentialsOf(await this.settings());
      if (!credentials) return { success: false, error: ERR_INCOMPLETE };
      return (await this.deps.webdav.test(credentials)) ? { success: true } : { success: false, error: ERR_CONNECT };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  private remember(credentials: WebDavCredentials, hash: string, direction: SyncDirection, etag: string | null): void {
    const now = this.deps.clock.now();
    try {
      this.deps.saveMeta({
        serverKey: serverKey(credentials),
        lastSyncHash: hash,
        lastSyncAt: now,
        lastDirection: direction,
        etag,
      });
    } catch {
      // A meta that cannot be stored only costs the next sync its base.
    }
    this.setStatus({ phase: "success", lastSyncAt: now, lastDirection: direction });
  }

  private async etagNow(credentials: WebDavCredentials): Promise<string | null> {
    try {
      return (await this.deps.webdav.stat(credentials, WEBDAV_BACKUP_PATH)).etag;
    } catch {
      return null;
    }
  }

  async backupToWebDAV(): Promise<BackupResult> {
    try {
      const credentials = credentialsOf(await this.settings());
      if (!credentials) return { success: false, error: ERR_INCOMPLETE };
      // The server's document is kept as a snapshot unless the upload surely
      // drops nothing of it: there is none, or it is the one this device last
      // wrote or read (same ETag) and the sheets are still the ones it held.
      // The HEAD, and the host's download of a snapshot, run while the
      // document is built here.
      const meta = readMeta(this.deps.loadMeta());
      const keep = () => this.deps.snapshotRemote(credentials, WEBDAV_BACKUP_PATH);
      const lastSeen = (seen: { etag: string | null }) =>
        !!meta?.etag && meta.serverKey === serverKey(credentials) && sameVersion(seen.etag, meta.etag);
      const stat = this.deps.webdav.stat(credentials, WEBDAV_BACKUP_PATH);
      const unseenKept = stat.then((seen) => (seen.exists && !lastSeen(seen) ? keep() : undefined));
      unseenKept.catch(() => {});
      const { text, sheets } = await this.localDocument();
      const hash = await this.hashInTurn(sheets);
      const seen = await stat;
      if (seen.exists && lastSeen(seen) && meta!.lastSyncHash !== hash) await keep();
      await unseenKept;
      await this.deps.webdav.put(credentials, WEBDAV_BACKUP_PATH, text);
      this.remember(credentials, hash, "push", await this.etagNow(credentials));
      return { success: true, sheetsCount: sheets.length, songsCount: songCount(sheets) };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  async restoreFromWebDAV(mode: RestoreMode): Promise<BackupResult> {
    try {
      const credentials = credentialsOf(await this.settings());
      if (!credentials) return { success: false, error: ERR_INCOMPLETE };
      const remote = this.deps.webdav.read(credentials, WEBDAV_BACKUP_PATH);
      const read = remote.then(async (got) => {
        if (!got) throw new Error(ERR_NO_BACKUP);
        // The host's answer was parsed in the turn it came in.
        await this.deps.clock.yieldToPage();
        return readBackupDocument(got.document, this.deps.clock.now());
      });
      const counts = await this.importWithProgress(read, mode);
      const imported = this.deps.store.revision;
      const doc = await read;
      // After an append the local side holds more than the server; taking the
      // server's hash as the base makes the next sync push, not pull. After an
      // overwrite the base is what the store holds now (it renews ids, keeps
      // its favourites' place and drops repeated songs), unless the sheets
      // were edited while that was read: the server's hash then makes the
      // next sync push or merge that edit, never take it for synced.
      const remoteHash = () => sheetsHash(normalizeBackupSheets(doc.musicSheets));
      let hash: string;
      if (mode === "append") hash = remoteHash();
      else {
        await this.deps.clock.yieldToPage();
        const keys = await this.localKeys();
        hash = this.deps.store.revision === imported ? await this.hashInTurn(keys) : remoteHash();
      }
      this.remember(credentials, hash, mode === "overwrite" ? "pull" : "merge", (await remote)!.etag);
      return { success: true, ...counts };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  // ---- sync -----------------------------------------------------------------

  syncWebDAV(): Promise<BackupResult> {
    if (this.running) {
      this.wantedAgain = true;
      return this.running;
    }
    const run = this.runSync().finally(() => {
      this.running = null;
      if (this.wantedAgain) {
        this.wantedAgain = false;
        if (this.autoSyncOn()) this.schedule(FOLLOW_UP_DELAY_MS);
      }
    });
    this.running = run;
    return run;
  }

  private async runSync(): Promise<BackupResult> {
    this.cancelScheduled();
    const last = { lastSyncAt: this.status.lastSyncAt, lastDirection: this.status.lastDirection };
    this.setStatus({ phase: "syncing", ...last });
    try {
      const credentials = credentialsOf(await this.settings());
      if (!credentials) throw new Error(ERR_INCOMPLETE);
      let conflicts = 0;
      let stale = 0;
      for (;;) {
        try {
          return await this.syncOnce(credentials);
        } catch (error) {
          if (error instanceof Conflict && ++conflicts < 2) continue;
          if (error instanceof Conflict) throw new Error(ERR_CONFLICT);
          if (error instanceof Stale && ++stale < MAX_STALE_RETRIES) {
            await new Promise<void>((resolve) => this.deps.clock.setTimeout(resolve, FOLLOW_UP_DELAY_MS));
            continue;
          }
          throw error;
        }
      }
    } catch (error) {
      const message = error instanceof Stale ? this.deps.store.staleMessage : messageOf(error);
      this.setStatus({ phase: "error", ...last, error: message });
      return { success: false, error: message };
    }
  }

  private async syncOnce(credentials: WebDavCredentials): Promise<BackupResult> {
    const { store, webdav } = this.deps;
    const meta = readMeta(this.deps.loadMeta());
    const base = meta && meta.serverKey === serverKey(credentials) ? meta.lastSyncHash : null;
    const revision = store.revision;
    // The keys decide; the songs themselves are read only for an upload, a
    // merge or a snapshot, and must still be the sheets the keys came from.
    const local = await this.localKeys();
    const localHash = await this.hashInTurn(local);
    let localSongs: BackupSheet[] | null = null;
    const fullLocal = async (): Promise<BackupSheet[]> => {
      if (!localSongs) {
        localSongs = await this.localSheets();
        if (store.revision !== revision) throw new Stale();
      }
      return localSongs;
    };
    const done = (direction: SyncDirection, hash: string, sheets: SheetKeys[], etag: string | null): BackupResult => {
      this.remember(credentials, hash, direction, etag);
      return { success: true, direction, sheetsCount: sheets.length, songsCount: songCount(sheets) };
    };

    // Idle: nothing changed here since the last sync and the document is the
    // one that sync left.
    if (base !== null && localHash === base && meta?.etag) {
      const now = await webdav.stat(credentials, WEBDAV_BACKUP_PATH);
      if (now.exists && sameVersion(now.etag, meta.etag)) return done("noop", base, local, now.etag);
    }

    // The long steps of a large document (parse, hashes, merge) each in a
    // turn of their own: the page answers in between.
    const fetched = await webdav.get(credentials, WEBDAV_BACKUP_PATH);
    const remoteDoc = fetched ? parseBackupDocument(fetched.content, this.deps.clock.now()) : null;
    await this.deps.clock.yieldToPage();
    const remote = remoteDoc ? normalizeBackupSheets(remoteDoc.musicSheets) : [];
    const remoteHash = await this.hashInTurn(remote);
    const readEtag = fetched?.etag ?? null;

    const push = async (sheets: BackupSheet[]): Promise<string | null> => {
      if (fetched && dropsSomething(remote, sheets)) await this.deps.saveSnapshot(fetched.content);
      const stillRead = (seen: { exists: boolean; etag: string | null }) =>
        fetched ? seen.exists && (readEtag === null || sameVersion(seen.etag, readEtag)) : !seen.exists;
      let seen = await webdav.stat(credentials, WEBDAV_BACKUP_PATH);
      if (!stillRead(seen)) throw new Conflict();
      // A weak tag cannot pin the version (If-Match compares strongly, and
      // Apache's mod_dav ignores If-Unmodified-Since): Apache gives a fresh
      // file's tag weak for about a second, so the document is asked for
      // again until its tag is strong, still the version read.
      for (let tries = 0; readEtag !== null && !strongEtag(readEtag) && !strongEtag(seen.etag); tries += 1) {
        if (tries >= WEAK_ETAG_TRIES) throw new Error(ERR_WEAK_ETAG);
        await new Promise<void>((resolve) => this.deps.clock.setTimeout(resolve, WEAK_ETAG_WAIT_MS));
        seen = await webdav.stat(credentials, WEBDAV_BACKUP_PATH);
        if (!stillRead(seen)) throw new Conflict();
      }
      // The version read, by its strong tag from either answer.
      const expected = strongEtag(readEtag) ? readEtag : readEtag !== null ? seen.etag : null;
      const condition = fetched ? (expected ? { ifMatch: expected } : {}) : { ifNoneMatch: "*" as const };
      try {
        await webdav.put(credentials, WEBDAV_BACKUP_PATH, this.documentText(sheets), condition);
      } catch (error) {
        if (/HTTP 412$/.test(messageOf(error))) throw new Conflict();
        throw error;
      }
      return this.etagNow(credentials);
    };
    const apply = async (sheets: BackupSheet[]): Promise<void> => {
      if (sheets.some((s) => s.musicList.length > MAX_SHEET_SIZE)) throw new Error(sheetLimitMessage);
      if (store.revision !== revision) throw new Stale();
      if (dropsSomething(local, sheets)) await this.deps.saveSnapshot(this.documentText(await fullLocal()));
      try {
        await store.applySyncedSheets(sheets, revision);
      } catch (error) {
        if (messageOf(error) === store.staleMessage) throw new Stale();
        throw error;
      }
    };

    // A document with nothing but an empty favourites sheet (radio stations
    // dropped) holds no playlists: like no document, it never wipes this side.
    if (remote.length === 0 || onlyEmptyFavorites(remote)) {
      if (remoteDoc && onlyEmptyFavorites(local)) return done("noop", localHash, local, readEtag);
      return done("push", localHash, local, await push(await fullLocal()));
    }
    if (localHash === remoteHash) return done("noop", localHash, local, readEtag);
    if (base !== null && localHash === base) {
      await apply(remote);
      return done("pull", remoteHash, remote, readEtag);
    }
    if (base !== null && (remoteHash === base || sheetsHash(remoteDoc!.musicSheets as BackupSheet[]) === base)) {
      return done("push", localHash, local, await push(await fullLocal()));
    }
    if (base === null && local.length <= 1 && songCount(local) === 0) {
      await apply(remote);
      return done("pull", remoteHash, remote, readEtag);
    }
    const merged = mergeSheets(await fullLocal(), remote);
    if (merged.some((s) => s.musicList.length > MAX_SHEET_SIZE)) throw new Error(sheetLimitMessage);
    const mergedHash = await this.hashInTurn(merged);
    if (mergedHash !== localHash) await apply(merged);
    const etag = mergedHash !== remoteHash ? await push(merged) : readEtag;
    return done("merge", mergedHash, merged, etag);
  }

  // ---- automatic sync -------------------------------------------------------

  private cancelScheduled(): void {
    if (this.scheduled !== null) this.deps.clock.clearTimeout(this.scheduled);
    this.scheduled = null;
  }

  private schedule(ms: number): void {
    this.cancelScheduled();
    this.scheduled = this.deps.clock.setTimeout(() => {
      this.scheduled = null;
      if (this.autoSyncOn()) void this.syncWebDAV();
    }, ms);
  }

  /** A user change of the playlists: a sync follows 3 s after the last one. */
  private noteUserChange(): void {
    if (this.autoSyncOn() && this.config && credentialsOf(this.config)) this.schedule(AUTO_SYNC_DELAY_MS);
  }

  async initAutoSync(): Promise<void> {
    const config = await this.settings();
    if (!this.autoStarted) {
      this.autoStarted = true;
      this.deps.store.onUserSheetsMutated(() => this.noteUserChange());
      this.deps.page.onHidden(() => {
        if (this.scheduled === null) return;
        this.cancelScheduled();
        void this.syncWebDAV();
      });
      this.deps.clock.setInterval(() => {
        if (this.autoSyncOn() && !this.deps.page.hidden() && !this.running && this.config && credentialsOf(this.config))
          void this.syncWebDAV();
      }, SYNC_INTERVAL_MS);
    }
    if (settingOf(config, "backup.webdav.autoSync") === true && credentialsOf(config)) await this.syncWebDAV();
  }
}
