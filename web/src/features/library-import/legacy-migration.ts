// The one-time migration of an older version's data from the web view's
// IndexedDB: its sheets are restored in "append" mode through the backup
// reader and import (from memory), its starred sheets, play queue and history
// are merged. Nothing already here is replaced: a starred sheet stays as it
// is, the old queue is used only when the queue is empty, and the old history
// goes after the current one.
import type { MusicItem } from "@/shared/music/records";

export const LEGACY_SHEET_DB = "musicSheetDB";
export const LEGACY_PREFERENCE_DB = "userPerferenceDB";

export interface LegacyDetection {
  sheetCount: number;
  songCount: number;
}

export interface MigrationResult {
  success: boolean;
  sheetsImported: number;
  songsImported: number;
  error?: string;
}

/** What the migration needs of the library and the player. */
export interface MigrationTargets {
  /** Restores a backup document held in memory, in "append" mode. */
  restoreSheets(documentText: string): Promise<{ success: boolean; error?: string }>;
  isSheetStarred(sheet: { platform: string; id: string }): boolean;
  starSheet(sheet: Record<string, unknown> & { platform: string; id: string }): Promise<void>;
  /** Sets the play queue when it is empty; answers whether it did. */
  fillEmptyQueue(items: MusicItem[]): Promise<boolean> | boolean;
  /** Adds history entries after the current ones. */
  appendHistory(items: MusicItem[]): Promise<void>;
  now(): number;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

const request = <T>(req: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });

/**
 * Opens a database only when it exists: an open that would create it is
 * aborted and whatever the attempt made is deleted again.
 */
export function openExistingDatabase(name: string, idb: IDBFactory = indexedDB): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    let created = false;
    let req: IDBOpenDBRequest;
    try {
      req = idb.open(name);
    } catch {
      resolve(null);
      return;
    }
    const dropCreated = () => {
      if (created) idb.deleteDatabase(name);
    };
    req.onupgradeneeded = (event) => {
      if (event.oldVersion === 0) {
        created = true;
        req.transaction?.abort();
      }
    };
    req.onsuccess = () => {
      if (!created) return resolve(req.result);
      req.result.close();
      dropCreated();
      resolve(null);
    };
    req.onerror = (event) => {
      event.preventDefault();
      dropCreated();
      resolve(null);
    };
    req.onblocked = () => resolve(null);
  });
}

/** A legacy song without platform, id or title is dropped; private fields go, the id becomes text. */
export function normalizeLegacySong(value: unknown): MusicItem | null {
  if (!isObj(value) || !value.platform || value.id === null || value.id === undefined || !value.title) return null;
  const { $$ref: _ref, $$localPath: _local, ...rest } = value;
  return { ...rest, id: String(value.id) } as MusicItem;
}

const songsOf = (value: unknown): MusicItem[] =>
  Array.isArray(value) ? value.map(normalizeLegacySong).filter((s): s is MusicItem => s !== null) : [];

export async function detectLegacyData(idb: IDBFactory = indexedDB): Promise<LegacyDetection | null> {
  const db = await openExistingDatabase(LEGACY_SHEET_DB, idb);
  if (!db) return null;
  try {
    if (!db.objectStoreNames.contains("sheets") || !db.objectStoreNames.contains("musicStore")) return null;
    const tx = db.transaction(["sheets", "musicStore"], "readonly");
    const [sheetCount, songCount] = await Promise.all([
      request(tx.objectStore("sheets").count()),
      request(tx.objectStore("musicStore").count()),
    ]);
    return sheetCount > 0 ? { sheetCount, songCount } : null;
  } catch {
    return null;
  } finally {
    db.close();
  }
}

const pairKey = (platform: unknown, id: unknown) => `${String(platform)}\0${String(id)}`;

/**
 * The legacy sheets with their songs. The song store is read in one request
 * and indexed: a request per song costs a round trip to the storage process
 * each, which for tens of thousands of songs is most of the migration.
 */
async function legacySheets(db: IDBDatabase): Promise<Array<{ id: string; title: string; musicList: MusicItem[] }>> {
  const sheets = (await request(db.transaction("sheets", "readonly").objectStore("sheets").getAll())) as unknown[];
  const wanted = new Set<string>();
  for (const sheet of sheets) {
    for (const entry of isObj(sheet) && Array.isArray(sheet.musicList) ? sheet.musicList : []) {
      if (
        !isObj(entry) ||
        entry.platform === null ||
        entry.platform === undefined ||
        entry.id === null ||
        entry.id === undefined
      )
        continue;
      wanted.add(pairKey(entry.platform, entry.id));
    }
  }
  const songs = new Map<string, MusicItem>();
  if (wanted.size > 0) {
    const records = (await request(
      db.transaction("musicStore", "readonly").objectStore("musicStore").getAll(),
    )) as unknown[];
    for (const record of records) {
      const song = normalizeLegacySong(record);
      if (!song) continue;
      const key = pairKey(song.platform, song.id);
      if (wanted.has(key) && !songs.has(key)) songs.set(key, song);
    }
  }
  return sheets.map((sheet) => {
    const s = isObj(sheet) ? sheet : {};
    const list = Array.isArray(s.musicList) ? s.musicList : [];
    return {
      id: s.id === null || s.id === undefined ? "" : String(s.id),
      title: typeof s.title === "string" ? s.title : "",
      musicList: list.flatMap((entry) => {
        const song = isObj(entry) ? songs.get(pairKey(entry.platform, entry.id)) : undefined;
        return song ? [song] : [];
      }),
    };
  });
}

async function preference(db: IDBDatabase, key: string): Promise<unknown> {
  const record = await request(db.transaction("perference", "readonly").objectStore("perference").get(key)).catch(
    () => undefined,
  );
  return isObj(record) ? record.value : undefined;
}

async function mergePreferences(db: IDBDatabase, targets: MigrationTargets): Promise<void> {
  if (!db.objectStoreNames.contains("perference")) return;
  const starred = await preference(db, "starredMusicSheets");
  for (const sheet of Array.isArray(starred) ? starred : []) {
    if (!isObj(sheet) || !sheet.platform || sheet.id === null || sheet.id === undefined) continue;
    const entry = { ...sheet, platform: String(sheet.platform), id: String(sheet.id) };
    if (targets.isSheetStarred(entry)) continue;
    await targets.starSheet(entry).catch(() => {});
  }
  const queue = songsOf(await preference(db, "playList"));
  if (queue.length > 0) await targets.fillEmptyQueue(queue);
  const history = songsOf(await preference(db, "recentlyPlayList"));
  if (history.length > 0) await targets.appendHistory(history);
}

export async function migrateLegacyData(
  targets: MigrationTargets,
  idb: IDBFactory = indexedDB,
): Promise<MigrationResult> {
  const failed = (error: unknown): MigrationResult => ({
    success: false,
    sheetsImported: 0,
    songsImported: 0,
    error: error instanceof Error ? error.message : String(error),
  });
  try {
    const db = await openExistingDatabase(LEGACY_SHEET_DB, idb);
    if (!db) return { success: true, sheetsImported: 0, songsImported: 0 };
    let sheets: Awaited<ReturnType<typeof legacySheets>>;
    try {
      sheets = await legacySheets(db);
    } finally {
      db.close();
    }
    const songsImported = sheets.reduce((sum, sheet) => sum + sheet.musicList.length, 0);
    if (sheets.length > 0) {
      const restored = await targets.restoreSheets(
        JSON.stringify({ version: 1, createdAt: targets.now(), musicSheets: sheets }),
      );
      if (!restored.success) return failed(restored.error ?? "");
    }
    const prefs = await openExistingDatabase(LEGACY_PREFERENCE_DB, idb);
    if (prefs) {
      try {
        await mergePreferences(prefs, targets);
      } finally {
        prefs.close();
      }
    }
    return { success: true, sheetsImported: sheets.length, songsImported };
  } catch (error) {
    return failed(error);
  }
}
