// The sync's status for the pages, and the meta each finished sync leaves:
// the server, the hash of the sheets both sides held, the direction and the
// document's ETag.
import { ListenerSet } from "@/shared/infra/listeners";
import type { BackupClock, SyncDirection, SyncStatus, WebDavCredentials, WebDavSyncMeta } from "./backup-types";
import { readMeta, serverKey } from "./webdav-versions";

export interface RecordDeps {
  loadMeta(): unknown;
  saveMeta(meta: WebDavSyncMeta): void;
  clock: BackupClock;
}

export class SyncRecord {
  private readonly statusListeners = new ListenerSet<[SyncStatus]>("[backup] sync status listener error:");
  private status: SyncStatus;

  constructor(private readonly deps: RecordDeps) {
    const meta = readMeta(deps.loadMeta());
    this.status = meta
      ? { phase: "idle", lastSyncAt: meta.lastSyncAt, lastDirection: meta.lastDirection }
      : { phase: "idle", lastSyncAt: null };
  }

  onSyncStatus(listener: (status: SyncStatus) => void): () => void {
    return this.statusListeners.add(listener);
  }

  getSyncStatus(): SyncStatus {
    return { ...this.status };
  }

  setStatus(status: SyncStatus): void {
    this.status = status;
    this.statusListeners.emit({ ...status });
  }

  meta(): WebDavSyncMeta | null {
    return readMeta(this.deps.loadMeta());
  }

  remember(credentials: WebDavCredentials, hash: string, direction: SyncDirection, etag: string | null): void {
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
}
