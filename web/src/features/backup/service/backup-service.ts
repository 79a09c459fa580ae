// "@infra/backup": the playlists to and from a backup file or one document on
// the user's WebDAV server, and the three-way sync with that document.
//
// This class offers the operations the pages call and puts together the
// collaborators: the local sheets, the import, the sync and its record, the
// automatic sync and the settings.
import { ListenerSet } from "@/shared/infra/listeners";
import { WEBDAV_BACKUP_PATH } from "@/shared/music/records";
import {
  normalizeBackupSheets,
  parseBackupDocument,
  readBackupDocument,
  sheetsHash,
  songCount,
  type BackupDocument,
} from "../model/backup-document";
import { AutoSync } from "./auto-sync";
import { importDocument } from "./backup-import";
import { ERR_CONNECT, ERR_INCOMPLETE, ERR_NO_BACKUP, ERR_READ_FILE, ERR_WRITE_FILE, messageOf } from "./backup-limits";
import { BackupSettings } from "./backup-settings";
import type { BackupDeps, BackupProgress, BackupResult, ImportCounts, RestoreMode, SyncStatus } from "./backup-types";
import { LocalSheets } from "./local-sheets";
import { SyncRecord } from "./sync-record";
import { credentialsOf, etagNow, sameVersion, serverKey } from "./webdav-versions";
import { WebDavSync } from "./webdav-sync";

export type * from "./backup-types";
export * from "./backup-limits";
export { credentialsOf, serverKey } from "./webdav-versions";

export class BackupService {
  private readonly progress = new ListenerSet<[BackupProgress]>("[backup] progress listener error:");
  private readonly settings: BackupSettings;
  private readonly local: LocalSheets;
  private readonly record: SyncRecord;
  private readonly auto: AutoSync;

  constructor(private readonly deps: BackupDeps) {
    this.settings = new BackupSettings(() => deps.readSettings());
    this.local = new LocalSheets(deps.store, deps.clock);
    this.record = new SyncRecord(deps);
    const sync = new WebDavSync(deps, this.settings, this.local, this.record);
    this.auto = new AutoSync(deps, this.settings, () => sync.run());
    deps.onSettingsChange((patch) => {
      this.settings.patch(patch);
      if (patch["backup.webdav.autoSync"] === false) this.auto.cancelScheduled();
    });
  }

  // ---- listeners --------------------------------------------------------------

  onProgress(listener: (progress: BackupProgress) => void): () => void {
    return this.progress.add(listener);
  }

  onSyncStatus(listener: (status: SyncStatus) => void): () => void {
    return this.record.onSyncStatus(listener);
  }

  getSyncStatus(): SyncStatus {
    return this.record.getSyncStatus();
  }

  private importWithProgress(read: Promise<BackupDocument>, mode: RestoreMode): Promise<ImportCounts> {
    const report = (current: number, total: number, sheetTitle: string) =>
      this.progress.emit({ current, total, sheetTitle });
    const { store, clock } = this.deps;
    const saveSnapshot = (text: string) => this.deps.saveSnapshot(text);
    return importDocument({ store, clock, local: this.local, saveSnapshot }, read, mode, report);
  }

  // ---- file backup ----------------------------------------------------------

  async backupToFile(path: string): Promise<BackupResult> {
    try {
      const { text, sheets } = await this.local.document();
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
      this.auto.noteUserChange();
      return { success: true, ...counts };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  // ---- WebDAV ---------------------------------------------------------------

  async testWebDAV(): Promise<BackupResult> {
    try {
      const credentials = credentialsOf(await this.settings.read());
      if (!credentials) return { success: false, error: ERR_INCOMPLETE };
      return (await this.deps.webdav.test(credentials)) ? { success: true } : { success: false, error: ERR_CONNECT };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  async backupToWebDAV(): Promise<BackupResult> {
    try {
      const credentials = credentialsOf(await this.settings.read());
      if (!credentials) return { success: false, error: ERR_INCOMPLETE };
      // The server's document is kept as a snapshot unless the upload surely
      // drops nothing of it: there is none, or it is the one this device last
      // wrote or read (same ETag) and the sheets are still the ones it held.
      // The HEAD, and the host's download of a snapshot, run while the
      // document is built here.
      const meta = this.record.meta();
      const keep = () => this.deps.snapshotRemote(credentials, WEBDAV_BACKUP_PATH);
      const lastSeen = (seen: { etag: string | null }) =>
        !!meta?.etag && meta.serverKey === serverKey(credentials) && sameVersion(seen.etag, meta.etag);
      const stat = this.deps.webdav.stat(credentials, WEBDAV_BACKUP_PATH);
      const unseenKept = stat.then((seen) => (seen.exists && !lastSeen(seen) ? keep() : undefined));
      unseenKept.catch(() => {});
      const { text, sheets } = await this.local.document();
      const hash = await this.local.hashInTurn(sheets);
      const seen = await stat;
      if (seen.exists && lastSeen(seen) && meta!.lastSyncHash !== hash) await keep();
      await unseenKept;
      await this.deps.webdav.put(credentials, WEBDAV_BACKUP_PATH, text);
      this.record.remember(credentials, hash, "push", await etagNow(this.deps.webdav, credentials));
      return { success: true, sheetsCount: sheets.length, songsCount: songCount(sheets) };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  async restoreFromWebDAV(mode: RestoreMode): Promise<BackupResult> {
    try {
      const credentials = credentialsOf(await this.settings.read());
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
        const keys = await this.local.keys();
        hash = this.deps.store.revision === imported ? await this.local.hashInTurn(keys) : remoteHash();
      }
      this.record.remember(credentials, hash, mode === "overwrite" ? "pull" : "merge", (await remote)!.etag);
      return { success: true, ...counts };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  // ---- sync -----------------------------------------------------------------

  syncWebDAV(): Promise<BackupResult> {
    return this.auto.syncWebDAV();
  }

  initAutoSync(): Promise<void> {
    return this.auto.initAutoSync();
  }
}
