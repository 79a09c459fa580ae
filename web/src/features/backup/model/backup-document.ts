// The backup document: its reader (checked whole before anything changes),
// the sheet normalisation, the hashes the sync compares and the merge.
import {
  LEGACY_RADIO_FAVORITE_SHEET_ID,
  MAX_SHEET_SIZE,
  itemTraits,
  musicItemKey,
  type MusicItem,
} from "@/shared/music/records";

export interface BackupSheet {
  id: string;
  title: string;
  musicList: MusicItem[];
}

/** What the hashes and the loss check read of a song. */
export interface SongKey {
  platform: string;
  id: string | number;
}

/** A sheet as the hashes and the loss check read it: its songs' keys. */
export interface SheetKeys {
  id: string;
  title: string;
  musicList: ReadonlyArray<SongKey>;
}

export interface BackupDocument {
  version: number;
  createdAt: number;
  musicSheets: BackupSheet[];
}

export const UNSUPPORTED_FORMAT = "不支持的备份文件格式";
/** Longest sheet id kept as it is; longer ones (and ones with control characters) are renewed. */
export const MAX_SHEET_ID_LENGTH = 64;

const CONTROL = /[\u0000-\u001f\u007f]/;

function invalid(where: string, what: string): Error {
  return new Error(`${UNSUPPORTED_FORMAT}：${where}${what}`);
}

/**
 * Reads a backup text. Versionless documents with a sheet list are read as
 * version 1. Every sheet needs a text `id` and `title`, every song a text
 * `platform` and a text or finite number `id`; a sheet holds at most
 * `maxSheetSize` songs. A sheet id that is too long or holds control
 * characters becomes "" (the store then gives the sheet a new one).
 */
export function parseBackupDocument(text: string, now = Date.now(), maxSheetSize = MAX_SHEET_SIZE): BackupDocument {
  return readBackupDocument(JSON.parse(text), now, maxSheetSize);
}

/** `parseBackupDocument` of a text already parsed (the host's reading of a file or download). */
export function readBackupDocument(value: unknown, now = Date.now(), maxSheetSize = MAX_SHEET_SIZE): BackupDocument {
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error(UNSUPPORTED_FORMAT);
  const doc = value as Record<string, unknown>;
  let createdAt: number;
  if (!doc.version && Array.isArray(doc.musicSheets)) createdAt = now;
  else if (doc.version === 1 && Array.isArray(doc.musicSheets))
    createdAt = typeof doc.createdAt === "number" ? doc.createdAt : now;
  else throw new Error(UNSUPPORTED_FORMAT);
  const sheets = (doc.musicSheets as unknown[]).map((raw, index) => readSheet(raw, index, maxSheetSize));
  return { version: 1, createdAt, musicSheets: sheets };
}

function readSheet(raw: unknown, index: number, maxSheetSize: number): BackupSheet {
  const where = `第 ${index + 1} 个歌单`;
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw invalid(where, "不是对象");
  const sheet = raw as Record<string, unknown>;
  if (typeof sheet.id !== "string" || typeof sheet.title !== "string") throw invalid(where, "缺少 id 或 title");
  const list = sheet.musicList ?? [];
  if (!Array.isArray(list)) throw invalid(where, "的 musicList 不是列表");
  if (list.length > maxSheetSize) throw invalid(`${where}「${sheet.title}」`, `超过 ${maxSheetSize} 首`);
  list.forEach((song, position) => {
    if (song == null) return; // empty entries are dropped by the normalisation
    const item = song as Record<string, unknown>;
    const idOk = typeof item.id === "string" || (typeof item.id === "number" && Number.isFinite(item.id));
    if (typeof song !== "object" || typeof item.platform !== "string" || !idOk)
      throw invalid(`${where}「${sheet.title}」第 ${position + 1} 首`, "缺少 platform 或 id");
  });
  const id = sheet.id.length > MAX_SHEET_ID_LENGTH || CONTROL.test(sheet.id) ? "" : sheet.id;
  return { id, title: sheet.title, musicList: list as MusicItem[] };
}

/** Drops the legacy radio sheet, empty entries and radio stations. */
export function normalizeBackupSheets(
  sheets: ReadonlyArray<{ id: string; title: string; musicList?: unknown[] | null }>,
): BackupSheet[] {
  return sheets
    .filter((sheet) => sheet.id !== LEGACY_RADIO_FAVORITE_SHEET_ID)
    .map((sheet) => ({
      id: sheet.id,
      title: sheet.title,
      musicList: ((sheet.musicList ?? []) as MusicItem[]).filter((song) => song && itemTraits(song).inLibrary),
    }));
}

function hex8(value: number): string {
  return (value >>> 0).toString(16).padStart(8, "0");
}

/** Two 32-bit multiplicative hashes over the UTF-16 units, and the length. */
export function syncHash(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x9e3779b9;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    a = Math.imul(a ^ unit, 0x01000193);
    b = Math.imul(b ^ unit, 0x85ebca6b);
  }
  return hex8(a) + hex8(b) + text.length.toString(16);
}

export function sheetsHash(sheets: ReadonlyArray<SheetKeys>): string {
  return syncHash(
    JSON.stringify(
      sheets.map((sheet) => ({
        id: sheet.id,
        title: sheet.title,
        keys: sheet.musicList.map((s) => musicItemKey(s.platform, s.id)),
      })),
    ),
  );
}

export function songCount(sheets: ReadonlyArray<{ musicList: ReadonlyArray<unknown> }>): number {
  return sheets.reduce((sum, sheet) => sum + sheet.musicList.length, 0);
}

/**
 * Local sheets in order, each joined with the remote sheet of the same id
 * (or, except the favourites, the same title); its songs are the local ones
 * followed by the remote ones not yet in it. Unmatched remote sheets follow.
 */
export function mergeSheets(local: ReadonlyArray<BackupSheet>, remote: ReadonlyArray<BackupSheet>): BackupSheet[] {
  const matched = new Set<number>();
  // The remote sheets by id and (but the favourites) by title, each list in
  // remote order with a cursor past its matched head: every lookup is
  // amortised constant, so 20,000 sheets on each side merge in one pass.
  const byId = new Map<string, { at: number[]; next: number }>();
  const byTitle = new Map<string, { at: number[]; next: number }>();
  const index = (map: Map<string, { at: number[]; next: number }>, key: string, i: number) => {
    const entry = map.get(key);
    if (entry) entry.at.push(i);
    else map.set(key, { at: [i], next: 0 });
  };
  remote.forEach((sheet, i) => {
    index(byId, sheet.id, i);
    if (sheet.id !== "favorite") index(byTitle, sheet.title, i);
  });
  const find = (map: Map<string, { at: number[]; next: number }>, key: string) => {
    const entry = map.get(key);
    if (!entry) return -1;
    while (entry.next < entry.at.length && matched.has(entry.at[entry.next])) entry.next += 1;
    return entry.next < entry.at.length ? entry.at[entry.next] : -1;
  };
  const merged = local.map((sheet) => {
    let at = find(byId, sheet.id);
    if (at < 0 && sheet.id !== "favorite") at = find(byTitle, sheet.title);
    if (at < 0) return { ...sheet, musicList: [...sheet.musicList] };
    matched.add(at);
    const seen = new Set<string>();
    const songs: MusicItem[] = [];
    for (const song of [...sheet.musicList, ...remote[at].musicList]) {
      const key = musicItemKey(song.platform, song.id);
      if (seen.has(key)) continue;
      seen.add(key);
      songs.push(song);
    }
    return { id: sheet.id, title: sheet.title, musicList: songs };
  });
  remote.forEach((sheet, i) => {
    if (!matched.has(i)) merged.push({ ...sheet, musicList: [...sheet.musicList] });
  });
  return merged;
}

/**
 * Whether replacing `before` by `after` loses a sheet or a song of `before`
 * (matched by id, else by title): then `before` is kept as a snapshot first.
 */
export function dropsSomething(before: ReadonlyArray<SheetKeys>, after: ReadonlyArray<SheetKeys>): boolean {
  const byId = new Map(after.map((s) => [s.id, s] as const));
  const byTitle = new Map(after.map((s) => [s.title, s] as const));
  return before.some((sheet) => {
    const target = byId.get(sheet.id) ?? byTitle.get(sheet.title);
    if (!target) return sheet.musicList.length > 0 || sheet.id !== "favorite";
    if (keptInOrder(sheet.musicList, target.musicList)) return false;
    const keys = new Set(target.musicList.map((s) => musicItemKey(s.platform, s.id)));
    return sheet.musicList.some((s) => !keys.has(musicItemKey(s.platform, s.id)));
  });
}

/**
 * Whether `after` holds every song of `before` in the same order (others may
 * come between): one walk without building keys, which answers the usual
 * case (a sheet restored or synced onto itself, songs added) at once.
 */
function keptInOrder(before: ReadonlyArray<SongKey>, after: ReadonlyArray<SongKey>): boolean {
  let at = 0;
  for (const song of before) {
    const id = String(song.id);
    while (at < after.length && (after[at].platform !== song.platform || String(after[at].id) !== id)) at += 1;
    if (at === after.length) return false;
    at += 1;
  }
  return true;
}

/** "QirvoPlayerBackup_YYYYMMDD_HHMMSS.json" in local time. */
export function backupFileName(date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return (
    `QirvoPlayerBackup_${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}_` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}.json`
  );
}
