// Restoring a backup document into the sheet store, appended or over what
// is there; an overwrite first keeps what it would drop as a snapshot.
import { dropsSomething, normalizeBackupSheets, type BackupDocument } from "../model/backup-document";
import { MAX_STALE_RETRIES, messageOf } from "./backup-limits";
import type { BackupSheetStore, BackupClock, ImportCounts, RestoreMode } from "./backup-types";
import type { LocalSheets } from "./local-sheets";

export interface ImportDeps {
  store: BackupSheetStore;
  local: LocalSheets;
  clock: BackupClock;
  /** Keeps a document that the import is about to replace with less. */
  saveSnapshot(text: string): Promise<void>;
}

/**
 * The backup document `read` answers, imported. An overwrite reads the
 * local side while the document is read, and first keeps what it would
 * drop as a snapshot; the store refuses the import when the sheets changed
 * after that was decided, and it is decided again.
 */
export async function importDocument(
  deps: ImportDeps,
  read: Promise<BackupDocument>,
  mode: RestoreMode,
  report: (current: number, total: number, sheetTitle: string) => void,
): Promise<ImportCounts> {
  const { store, local } = deps;
  const early = mode === "overwrite" ? local.side() : null;
  early?.catch(() => {});
  const doc = await read;
  // Each pass over a document of 20,000 sheets takes a while: the read,
  // this one and the store's each get a turn of their own.
  await deps.clock.yieldToPage();
  const incoming = normalizeBackupSheets(doc.musicSheets);
  if (mode === "append") return store.importSheets(incoming, mode, report);
  for (let attempt = 1; ; attempt += 1) {
    const { revision, keys } = attempt === 1 ? await early! : await local.side();
    if (dropsSomething(keys, incoming)) {
      const { text } = await local.document();
      if (store.revision !== revision && attempt < MAX_STALE_RETRIES) continue;
      await deps.saveSnapshot(text);
    }
    try {
      return await store.importSheets(incoming, mode, report, revision);
    } catch (error) {
      if (messageOf(error) !== store.staleMessage || attempt >= MAX_STALE_RETRIES) throw error;
    }
  }
}
