// The three-way sync of the playlists with the WebDAV document: the hash of
// the last sync's sheets is the base; the side that changed since is taken,
// both changed are merged. Uploads are conditional on the version read; an
// apply is refused when the sheets were edited meanwhile.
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
import { FAVORITE_SHEET_ID, MAX_SHEET_SIZE, WEBDAV_BACKUP_PATH } from "@/shared/music/records";
import {
  dropsSomething,
  mergeSheets,
  normalizeBackupSheets,
  parseBackupDocument,
  sheetsHash,
  songCount,
  type BackupSheet,
  type SheetKeys,
} from "../model/backup-document";
import {
  ERR_CONFLICT,
  ERR_INCOMPLETE,
  ERR_WEAK_ETAG,
  FOLLOW_UP_DELAY_MS,
  MAX_STALE_RETRIES,
  WEAK_ETAG_TRIES,
  WEAK_ETAG_WAIT_MS,
  messageOf,
  sheetLimitMessage,
} from "./backup-limits";
import type { BackupSettings } from "./backup-settings";
import type { BackupDeps, BackupResult, SyncDirection, WebDavCredentials } from "./backup-types";
import type { LocalSheets } from "./local-sheets";
import type { SyncRecord } from "./sync-record";
import { credentialsOf, etagNow, sameVersion, serverKey, strongEtag } from "./webdav-versions";

class Conflict extends Error {}
class Stale extends Error {}

function onlyEmptyFavorites(sheets: ReadonlyArray<SheetKeys>): boolean {
  return sheets.every((s) => s.id === FAVORITE_SHEET_ID && s.musicList.length === 0);
}

export class WebDavSync {
  constructor(
    private readonly deps: BackupDeps,
    private readonly settings: BackupSettings,
    private readonly local: LocalSheets,
    private readonly record: SyncRecord,
  ) {}

  /** One sync with its status: a conflict restarts it once, an edit during it up to five times. */
  async run(): Promise<BackupResult> {
    const status = this.record.getSyncStatus();
    const last = { lastSyncAt: status.lastSyncAt, lastDirection: status.lastDirection };
    this.record.setStatus({ phase: "syncing", ...last });
    try {
      const credentials = credentialsOf(await this.settings.read());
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
      this.record.setStatus({ phase: "error", ...last, error: message });
      return { success: false, error: message };
    }
  }

  private async syncOnce(credentials: WebDavCredentials): Promise<BackupResult> {
    const { store, webdav } = this.deps;
    const meta = this.record.meta();
    const base = meta && meta.serverKey === serverKey(credentials) ? meta.lastSyncHash : null;
    const revision = store.revision;
    // The keys decide; the songs themselves are read only for an upload, a
    // merge or a snapshot, and must still be the sheets the keys came from.
    const local = await this.local.keys();
    const localHash = await this.local.hashInTurn(local);
    let localSongs: BackupSheet[] | null = null;
    const fullLocal = async (): Promise<BackupSheet[]> => {
      if (!localSongs) {
        localSongs = await this.local.sheets();
        if (store.revision !== revision) throw new Stale();
      }
      return localSongs;
    };
    const done = (direction: SyncDirection, hash: string, sheets: SheetKeys[], etag: string | null): BackupResult => {
      this.record.remember(credentials, hash, direction, etag);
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
    const remoteHash = await this.local.hashInTurn(remote);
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
        await webdav.put(credentials, WEBDAV_BACKUP_PATH, this.local.documentText(sheets), condition);
      } catch (error) {
        if (/HTTP 412$/.test(messageOf(error))) throw new Conflict();
        throw error;
      }
      return etagNow(webdav, credentials);
    };
    const apply = async (sheets: BackupSheet[]): Promise<void> => {
      if (sheets.some((s) => s.musicList.length > MAX_SHEET_SIZE)) throw new Error(sheetLimitMessage);
      if (store.revision !== revision) throw new Stale();
      if (dropsSomething(local, sheets)) await this.deps.saveSnapshot(this.local.documentText(await fullLocal()));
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
    const mergedHash = await this.local.hashInTurn(merged);
    if (mergedHash !== localHash) await apply(merged);
    const etag = mergedHash !== remoteHash ? await push(merged) : readEtag;
    return done("merge", mergedHash, merged, etag);
  }
}
