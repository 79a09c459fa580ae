import { nanoid } from "nanoid";
import {
  DOWNLOADED_SHEET_ID,
  FAVORITE_SHEET_ID,
  MAX_QUEUE_TAKE,
  MAX_SHEET_SIZE,
  PLAY_QUEUE_SHEET_ID,
  LEGACY_RADIO_FAVORITE_SHEET_ID,
  isRadioItem,
  musicItemKey,
  toSlimMusicItem,
  type MusicItem,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { DocumentStore } from "../model/document-store";
import { ListenerSet } from "@/shared/infra/listeners";
import { memoByIdentity } from "@/shared/memo";
import type {
  AddMusicResult,
  ImportResult,
  ImportedSheet,
  MusicSheet,
  MusicSheetEvent,
  MusicSheetFile,
  SheetDetail,
  SheetMeta,
  SheetRelation,
  SongRef,
  StarredSheet,
  StoredMusicItem,
} from "../model/sheet-types";

export const sheetLimitMessage = (limit: number) => `歌单歌曲数量已达上限（${limit}）`;
export const SHEET_LIMIT_MESSAGE = sheetLimitMessage(MAX_SHEET_SIZE);
export const CANNOT_DELETE_FAVORITE = "无法删除默认收藏歌单";
export const CANNOT_DELETE_SYSTEM = "无法删除系统歌单";
export const CANNOT_UPDATE_SYSTEM = "无法修改系统歌单";
export const SHEET_NOT_FOUND = "歌单不存在";
/** `applySyncedSheets` refused: the sheets changed after the sync read them. */
export const SHEETS_CHANGED_DURING_SYNC = "歌单在同步期间被修改";

const ORPHAN_PURGE_DELAY_MS = 5_000;

const FIXED_SHEETS: ReadonlyArray<Pick<MusicSheet, "id" | "title" | "type" | "sortOrder">> = [
  { id: FAVORITE_SHEET_ID, title: "默认收藏", type: "user", sortOrder: -1 },
  { id: PLAY_QUEUE_SHEET_ID, title: "播放队列", type: "system", sortOrder: -999 },
  { id: DOWNLOADED_SHEET_ID, title: "已下载", type: "system", sortOrder: -998 },
];
const FIXED_IDS = new Set<string>([
  FAVORITE_SHEET_ID,
  PLAY_QUEUE_SHEET_ID,
  DOWNLOADED_SHEET_ID,
  LEGACY_RADIO_FAVORITE_SHEET_ID,
]);
/** Sheets whose changes are not user edits worth syncing. */
const UNSYNCED_SHEETS = new Set<string>([PLAY_QUEUE_SHEET_ID, DOWNLOADED_SHEET_ID, LEGACY_RADIO_FAVORITE_SHEET_ID]);

function fixedSheet(def: (typeof FIXED_SHEETS)[number], now: number): MusicSheet {
  return {
    id: def.id,
    title: def.title,
    artwork: null,
    description: null,
    type: def.type,
    folderPath: null,
    sortOrder: def.sortOrder,
    createdAt: now,
    updatedAt: now,
  };
}

export function defaultMusicSheetFile(now = Date.now()): MusicSheetFile {
  return { sheets: FIXED_SHEETS.map((def) => fixedSheet(def, now)), relations: [], items: {}, starred: [] };
}

/**
 * Radio songs that older versions kept among the favourites. Views, counts and
 * exports skip them and removals leave them alone; only the radio feature's
 * move of legacy favourites takes them out (see `takeLegacyRadioRelations`).
 */
export function isLegacyRadioRelation(relation: SheetRelation): boolean {
  return (
    (relation.sheetId === FAVORITE_SHEET_ID || relation.sheetId === LEGACY_RADIO_FAVORITE_SHEET_ID) &&
    isRadioItem(relation)
  );
}

const relationKey = (relation: SheetRelation): string => musicItemKey(relation.platform, relation.musicId);
const bySortOrder = (a: SheetRelation, b: SheetRelation): number => a.sortOrder - b.sortOrder;


/** Whether two stored records of one song show the same in lists and sheet artwork. */
function sameShownFields(a: StoredMusicItem, b: StoredMusicItem): boolean {
  return a.title === b.title && a.artist === b.artist && a.album === b.album && a.duration === b.duration && a.artwork === b.artwork;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : value == null ? fallback : String(value);
}

function parseRaw(raw: string | null | undefined): MusicItem | null {
  if (typeof raw !== "string") return null;
  try {
    const value: unknown = JSON.parse(raw);
    return value && typeof value === "object" ? (value as MusicItem) : null;
  } catch {
    return null;
  }
}

function refKeySet(items: ReadonlyArray<SongRef>): Set<string> {
  const keys = new Set<string>();
  for (const item of items) if (item) keys.add(musicItemKey(item.platform, item.id));
  return keys;
}

export interface MusicSheetStoreOptions {
  /** Clock in milliseconds since 1970; tests pin it. */
  now?: () => number;
  /** Songs one sheet may hold; tests use a small limit. */
  maxSheetSize?: number;
}

/**
 * The user's playlists, favourites, stored play queue, downloaded list and
 * starred online sheets, kept in `music-sheet.json`.
 *
 * Each operation awaits the load and then changes the in-memory document in
 * one synchronous step, so operations never interleave. Every step is linear
 * (or n log n for a sort) in the number of relations; nothing rescans the
 * document per song, so a sheet of 100,000 songs stays quick.
 */
export class MusicSheetStore {
  private readonly now: () => number;
  private readonly maxSheetSize: number;
  private readonly events = new ListenerSet<[MusicSheetEvent]>("[musicSheet] listener error:");
  private readonly mutations = new ListenerSet<[string | undefined]>("[musicSheet] mutation listener error:");
  private purgeTimer: ReturnType<typeof setTimeout> | null = null;
  private ensuredFor: MusicSheetFile | null = null;
  // The details of sheets opened since they last changed, and the list
  // records (count, artwork) of every sheet: opening a sheet of 100,000 songs
  // again builds no list, and a change to one small sheet does not recount a
  // large one. A change drops the entries of the sheets it touched; a change
  // to a stored song's shown fields, and a document loaded anew, drop all.
  private readonly details = new Map<string, SheetDetail>();
  private readonly metas = new Map<string, SheetMeta>();
  private storedSongsChanged = false;
  // Counts the changes of exported sheets (user edits and imports), so a sync
  // can tell whether the sheets it read are still the current ones.
  private revisionCount = 0;
  // The list form of each stored song. A stored record is replaced whenever
  // the song changes, so its list form stays valid as long as it lives.
  private readonly slimFormOf = memoByIdentity((item: StoredMusicItem) => toSlimMusicItem(item));

  constructor(
    private readonly document: DocumentStore<MusicSheetFile>,
    options: MusicSheetStoreOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.maxSheetSize = options.maxSheetSize ?? MAX_SHEET_SIZE;
  }

  // ---- loading -------------------------------------------------------------

  private async doc(): Promise<MusicSheetFile> {
    const doc = await this.document.load();
    if (this.ensuredFor !== doc) {
      this.forgetDerived();
      this.repair(doc);
      this.ensuredFor = doc;
    }
    return doc;
  }

  /** Lays the fixed sheets into a loaded document and drops malformed parts. */
  private repair(doc: MusicSheetFile): void {
    let changed = false;
    if (!Array.isArray(doc.sheets)) ((doc.sheets = []), (changed = true));
    if (!Array.isArray(doc.relations)) ((doc.relations = []), (changed = true));
    if (!Array.isArray(doc.starred)) ((doc.starred = []), (changed = true));
    if (!doc.items || typeof doc.items !== "object" || Array.isArray(doc.items)) ((doc.items = {}), (changed = true));
    const sheetCount = doc.sheets.length;
    doc.sheets = doc.sheets.filter((s) => s && typeof s === "object" && typeof s.id === "string");
    const relationCount = doc.relations.length;
    doc.relations = doc.relations.filter(
      (r) => r && typeof r === "object" && typeof r.sheetId === "string" && typeof r.platform === "string",
    );
    for (const r of doc.relations) r.musicId = String(r.musicId);
    changed ||= sheetCount !== doc.sheets.length || relationCount !== doc.relations.length;
    const present = new Set(doc.sheets.map((s) => s.id));
    const now = this.now();
    for (const def of FIXED_SHEETS) {
      if (!present.has(def.id)) {
        doc.sheets.push(fixedSheet(def, now));
        changed = true;
      }
    }
    if (changed) this.document.scheduleSave();
  }

  private sheetById(doc: MusicSheetFile, id: string): MusicSheet | undefined {
    return doc.sheets.find((s) => s.id === id);
  }

  // ---- events --------------------------------------------------------------

  onMusicSheetEvent(listener: (event: MusicSheetEvent) => void): () => void {
    return this.events.add(listener);
  }

  onUserSheetsMutated(listener: (sheetId: string | undefined) => void): () => void {
    return this.mutations.add(listener);
  }

  private emit(origin: MusicSheetEvent["origin"], sheetId?: string, mutated = false): void {
    this.events.emit(sheetId === undefined ? { origin } : { origin, sheetId });
    if (mutated) this.noticeMutation(sheetId);
  }

  /** The count of changes to the exported sheets so far. */
  get revision(): number {
    return this.revisionCount;
  }

  private noticeMutation(sheetId?: string): void {
    if (sheetId !== undefined && UNSYNCED_SHEETS.has(sheetId)) return;
    this.revisionCount += 1;
    this.mutations.emit(sheetId);
  }

  /**
   * Saves the document after a change. `sheetIds` names the sheets whose songs
   * or fields changed; without it every sheet counts as changed.
   */
  private changed(sheetIds?: readonly string[]): void {
    if (sheetIds === undefined || this.storedSongsChanged) this.forgetDerived();
    else {
      for (const id of sheetIds) {
        this.details.delete(id);
        this.metas.delete(id);
      }
    }
    this.document.scheduleSave();
  }

  private forgetDerived(): void {
    this.details.clear();
    this.metas.clear();
    this.storedSongsChanged = false;
  }

  // ---- storing songs -------------------------------------------------------

  private storeItem(doc: MusicSheetFile, item: MusicItem): string {
    const id = String(item.id);
    const key = musicItemKey(item.platform, id);
    const previous = doc.items[key];
    let raw: string | null = previous?.raw ?? null;
    if (item.$slim !== true) {
      try {
        raw = JSON.stringify(item) ?? raw;
      } catch {
        // Not serialisable (a cycle, a big integer): keep what we had.
      }
    }
    const stored: StoredMusicItem = {
      platform: item.platform,
      id,
      title: textOr(item.title, ""),
      artist: textOr(item.artist, ""),
      album: textOr(item.album, ""),
      duration: typeof item.duration === "number" ? item.duration : null,
      artwork: typeof item.artwork === "string" && item.artwork ? item.artwork : (previous?.artwork ?? null),
      raw,
    };
    // A song that other sheets may list changed what they show: every list is
    // built anew.
    if (previous && !sameShownFields(previous, stored)) this.storedSongsChanged = true;
    doc.items[key] = stored;
    return key;
  }

  private sheetRelations(doc: MusicSheetFile, sheetId: string, withLegacyRadio = false): SheetRelation[] {
    return doc.relations.filter(
      (r) => r.sheetId === sheetId && (withLegacyRadio || !isLegacyRadioRelation(r)),
    );
  }

  /**
   * The sheet with its song count and, without an artwork of its own, the
   * artwork of the most recently added song that has one. `stored` holds the
   * relations' songs when the caller has looked them up already.
   */
  private metaOf(
    doc: MusicSheetFile,
    sheet: MusicSheet,
    relations: SheetRelation[],
    stored?: ReadonlyArray<StoredMusicItem | undefined>,
  ): SheetMeta {
    let latestArtwork: string | null = null;
    if (sheet.artwork == null) {
      let latestAt = -Infinity;
      relations.forEach((r, i) => {
        const artwork = (stored ? stored[i] : doc.items[relationKey(r)])?.artwork;
        if (artwork && r.addedAt > latestAt) {
          latestAt = r.addedAt;
          latestArtwork = artwork;
        }
      });
    }
    return { ...sheet, worksNum: relations.length, latestArtwork };
  }

  private schedulePurge(): void {
    if (this.purgeTimer !== null) return;
    this.purgeTimer = setTimeout(() => {
      this.purgeTimer = null;
      this.purgeOrphans();
    }, ORPHAN_PURGE_DELAY_MS);
  }

  /** Drops stored songs that no sheet refers to any more. */
  purgeOrphans(): void {
    if (!this.document.isLoaded) return;
    const doc = this.document.get();
    const referenced = new Set<string>();
    for (const r of doc.relations) referenced.add(relationKey(r));
    let removed = 0;
    for (const key of Object.keys(doc.items)) {
      if (!referenced.has(key)) {
        delete doc.items[key];
        removed += 1;
      }
    }
    // Only songs that no sheet lists went.
    if (removed > 0) this.changed([]);
  }

  /** Stops the pending purge timer (page teardown, tests). */
  dispose(): void {
    if (this.purgeTimer !== null) clearTimeout(this.purgeTimer);
    this.purgeTimer = null;
    this.events.clear();
    this.mutations.clear();
  }

  // ---- sheets --------------------------------------------------------------

  async getAllSheets(): Promise<SheetMeta[]> {
    const doc = await this.doc();
    const listed = doc.sheets.filter((s) => s.type !== "system" && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID);
    // Only the sheets changed since the last call are counted again.
    const stale = new Map<string, SheetRelation[]>();
    for (const s of listed) if (!this.metas.has(s.id)) stale.set(s.id, []);
    if (stale.size > 0) {
      for (const r of doc.relations) {
        const list = stale.get(r.sheetId);
        if (list && !isLegacyRadioRelation(r)) list.push(r);
      }
      for (const s of listed) {
        const relations = stale.get(s.id);
        if (relations) this.metas.set(s.id, this.metaOf(doc, s, relations));
      }
    }
    return listed
      .map((s) => ({ ...this.metas.get(s.id)! }))
      .sort((a, b) => a.sortOrder - b.sortOrder || b.createdAt - a.createdAt);
  }

  async getSheetDetail(id: string): Promise<SheetDetail | null> {
    const doc = await this.doc();
    if (id === LEGACY_RADIO_FAVORITE_SHEET_ID) return null;
    let detail = this.details.get(id);
    if (!detail) {
      const sheet = this.sheetById(doc, id);
      if (!sheet) return null;
      const relations = this.sheetRelations(doc, id).sort(bySortOrder);
      // Each song is looked up once, for the list and for the sheet's artwork.
      const stored = relations.map((r) => doc.items[relationKey(r)]);
      const musicList: SlimMusicItem[] = [];
      for (const item of stored) {
        if (!item) continue;
        musicList.push(this.slimFormOf(item));
      }
      detail = { ...this.metaOf(doc, sheet, relations, stored), musicList };
      this.details.set(id, detail);
    }
    // Each caller gets its own list and record; the songs are read-only.
    return { ...detail, musicList: detail.musicList.slice() };
  }

  async createSheet(fields: {
    title: string;
    artwork?: string | null;
    description?: string | null;
    type?: "user" | "system";
    folderPath?: string | null;
  }): Promise<SheetMeta> {
    const doc = await this.doc();
    const now = this.now();
    const sheet: MusicSheet = {
      id: nanoid(),
      title: fields.title,
      artwork: fields.artwork ?? null,
      description: fields.description ?? null,
      type: fields.type ?? "user",
      folderPath: fields.folderPath ?? null,
      sortOrder: 0,
      createdAt: now,
      updatedAt: now,
    };
    doc.sheets.push(sheet);
    this.changed([sheet.id]);
    this.emit("user", undefined, true);
    return { ...sheet, worksNum: 0, latestArtwork: null };
  }

  async deleteSheet(id: string): Promise<void> {
    const doc = await this.doc();
    if (id === FAVORITE_SHEET_ID) throw new Error(CANNOT_DELETE_FAVORITE);
    if (FIXED_IDS.has(id)) throw new Error(CANNOT_DELETE_SYSTEM);
    if (!this.sheetById(doc, id)) return;
    doc.sheets = doc.sheets.filter((s) => s.id !== id);
    doc.relations = doc.relations.filter((r) => r.sheetId !== id);
    this.changed([id]);
    this.schedulePurge();
    this.emit("user", undefined, true);
  }

  async updateSheet(fields: {
    id: string;
    title?: string | null;
    artwork?: string | null;
    description?: string | null;
    sortOrder?: number | null;
  }): Promise<void> {
    const doc = await this.doc();
    const sheet = this.sheetById(doc, fields.id);
    if (!sheet) return;
    if (sheet.type === "system" || fields.id === LEGACY_RADIO_FAVORITE_SHEET_ID) throw new Error(CANNOT_UPDATE_SYSTEM);
    if (fields.title != null) sheet.title = fields.title;
    if (fields.artwork != null) sheet.artwork = fields.artwork;
    if (fields.description != null) sheet.description = fields.description;
    if (fields.sortOrder != null) sheet.sortOrder = fields.sortOrder;
    sheet.updatedAt = this.now();
    this.changed([sheet.id]);
    this.emit("user", undefined, true);
  }

  async clearSheet(id: string): Promise<void> {
    const doc = await this.doc();
    doc.relations = doc.relations.filter((r) => r.sheetId !== id || isLegacyRadioRelation(r));
    this.changed([id]);
    this.schedulePurge();
    this.emit("user", id, true);
  }

  // ---- songs in sheets -----------------------------------------------------

  async addMusic(sheetId: string, items: MusicItem[]): Promise<AddMusicResult> {
    const doc = await this.doc();
    if (sheetId === LEGACY_RADIO_FAVORITE_SHEET_ID) return { added: 0, truncated: 0 };
    const offered = items.filter((item) => item && !isRadioItem(item));
    if (offered.length === 0) return { added: 0, truncated: 0 };
    // Relations to a sheet that does not exist would be invisible everywhere:
    // the caller would see success while the songs went nowhere.
    if (!this.sheetById(doc, sheetId)) throw new Error(SHEET_NOT_FOUND);

    const relations = this.sheetRelations(doc, sheetId, true);
    const existing = new Set<string>();
    let count = 0;
    for (const r of relations) {
      existing.add(relationKey(r));
      if (!isLegacyRadioRelation(r)) count += 1;
    }
    const low = lowest(relations);
    const room = this.maxSheetSize - count;
    if (room <= 0) throw new Error(sheetLimitMessage(this.maxSheetSize));

    const taken = offered.slice(0, room);
    const base = low - taken.length;
    const now = this.now();
    taken.forEach((item, i) => {
      const key = this.storeItem(doc, item);
      if (existing.has(key)) return;
      existing.add(key);
      doc.relations.push({ sheetId, platform: item.platform, musicId: String(item.id), sortOrder: base + i, addedAt: now });
    });
    this.changed([sheetId]);
    this.emit("user", sheetId, true);
    return { added: taken.length, truncated: offered.length - taken.length };
  }

  async removeMusic(sheetId: string, items: SongRef[]): Promise<void> {
    const doc = await this.doc();
    const keys = refKeySet(items);
    doc.relations = doc.relations.filter(
      (r) => r.sheetId !== sheetId || isLegacyRadioRelation(r) || !keys.has(relationKey(r)),
    );
    this.changed([sheetId]);
    this.schedulePurge();
    this.emit("user", sheetId, true);
  }

  async removeFromAllSheets(items: SongRef[]): Promise<void> {
    const doc = await this.doc();
    const keys = refKeySet(items);
    doc.relations = doc.relations.filter(
      (r) => r.sheetId === PLAY_QUEUE_SHEET_ID || isLegacyRadioRelation(r) || !keys.has(relationKey(r)),
    );
    this.changed();
    this.schedulePurge();
    this.emit("user", undefined, true);
  }

  async updateMusicOrder(sheetId: string, items: SongRef[]): Promise<void> {
    const doc = await this.doc();
    // Platform, then id: a sheet of 100,000 songs is renumbered without
    // building a joined key per song and per relation.
    const position = new Map<string, Map<string, number>>();
    items.forEach((item, i) => {
      let ids = position.get(item.platform);
      if (!ids) position.set(item.platform, (ids = new Map()));
      ids.set(String(item.id), i);
    });
    for (const r of doc.relations) {
      if (r.sheetId !== sheetId) continue;
      const at = position.get(r.platform)?.get(r.musicId);
      if (at !== undefined) r.sortOrder = at;
    }
    this.changed([sheetId]);
    this.noticeMutation(sheetId);
  }

  async getRawMusicItem(platform: string, id: string | number): Promise<MusicItem | null> {
    const doc = await this.doc();
    return parseRaw(doc.items[musicItemKey(platform, id)]?.raw);
  }

  async getRawMusicItems(items: SongRef[]): Promise<MusicItem[]> {
    const doc = await this.doc();
    const result: MusicItem[] = [];
    for (const item of items) {
      const raw = parseRaw(doc.items[musicItemKey(item.platform, item.id)]?.raw);
      if (raw) result.push(raw);
    }
    return result;
  }

  // ---- starred online sheets ----------------------------------------------

  async getStarredSheets(): Promise<StarredSheet[]> {
    const doc = await this.doc();
    return [...doc.starred].sort((a, b) => a.sortOrder - b.sortOrder || b.starredAt - a.starredAt);
  }

  async starSheet(sheet: { platform: string; id: string | number; title?: string | null; artwork?: string | null }): Promise<void> {
    const doc = await this.doc();
    const record: StarredSheet = {
      platform: sheet.platform,
      id: String(sheet.id),
      title: sheet.title ?? null,
      artwork: sheet.artwork ?? null,
      raw: JSON.stringify(sheet),
      sortOrder: 0,
      starredAt: this.now(),
    };
    const at = doc.starred.findIndex((s) => s.platform === record.platform && s.id === record.id);
    if (at >= 0) doc.starred[at] = record;
    else doc.starred.push(record);
    this.changed([]);
  }

  async unstarSheet(platform: string, id: string | number): Promise<void> {
    const doc = await this.doc();
    doc.starred = doc.starred.filter((s) => !(s.platform === platform && s.id === String(id)));
    this.changed([]);
  }

  async setStarredOrder(sheets: SongRef[]): Promise<void> {
    const doc = await this.doc();
    const position = refPositions(sheets);
    for (const s of doc.starred) {
      const at = position.get(musicItemKey(s.platform, s.id));
      if (at !== undefined) s.sortOrder = at;
    }
    this.changed([]);
  }

  // ---- stored play queue ---------------------------------------------------

  async playQueueGetAll(): Promise<SlimMusicItem[]> {
    return (await this.getSheetDetail(PLAY_QUEUE_SHEET_ID))?.musicList ?? [];
  }

  async playQueueSet(items: MusicItem[], fromSheetId?: string): Promise<void> {
    const doc = await this.doc();
    const others = doc.relations.filter((r) => r.sheetId !== PLAY_QUEUE_SHEET_ID);
    const queue: SheetRelation[] = [];
    const now = this.now();
    if (fromSheetId) {
      for (const r of this.sheetRelations(doc, fromSheetId).sort(bySortOrder).slice(0, MAX_QUEUE_TAKE)) {
        queue.push({ sheetId: PLAY_QUEUE_SHEET_ID, platform: r.platform, musicId: r.musicId, sortOrder: r.sortOrder, addedAt: now });
      }
    } else {
      items.slice(0, MAX_QUEUE_TAKE).forEach((item, i) => {
        this.storeItem(doc, item);
        queue.push({ sheetId: PLAY_QUEUE_SHEET_ID, platform: item.platform, musicId: String(item.id), sortOrder: i, addedAt: now });
      });
    }
    doc.relations = others.concat(queue);
    this.changed([PLAY_QUEUE_SHEET_ID]);
    this.schedulePurge();
  }

  async playQueueAdd(items: MusicItem[], index: number): Promise<void> {
    const doc = await this.doc();
    const keys = refKeySet(items);
    const others: SheetRelation[] = [];
    const kept: SheetRelation[] = [];
    for (const r of doc.relations) {
      if (r.sheetId !== PLAY_QUEUE_SHEET_ID) others.push(r);
      else if (!keys.has(relationKey(r))) kept.push(r);
    }
    kept.sort(bySortOrder);
    const now = this.now();
    const inserted = items.map((item) => {
      this.storeItem(doc, item);
      return { sheetId: PLAY_QUEUE_SHEET_ID, platform: item.platform, musicId: String(item.id), sortOrder: 0, addedAt: now };
    });
    const at = Math.min(Math.max(Math.trunc(index) || 0, 0), kept.length);
    const queue = kept.slice(0, at).concat(inserted, kept.slice(at)).slice(0, MAX_QUEUE_TAKE);
    queue.forEach((r, i) => (r.sortOrder = i));
    doc.relations = others.concat(queue);
    this.changed([PLAY_QUEUE_SHEET_ID]);
  }

  async playQueueRemove(items: SongRef[]): Promise<void> {
    await this.removeQueueRelations(refKeySet(items));
  }

  async playQueueClear(): Promise<void> {
    await this.removeQueueRelations(null);
  }

  private async removeQueueRelations(keys: Set<string> | null): Promise<void> {
    const doc = await this.doc();
    doc.relations = doc.relations.filter(
      (r) => r.sheetId !== PLAY_QUEUE_SHEET_ID || (keys !== null && !keys.has(relationKey(r))),
    );
    this.changed([PLAY_QUEUE_SHEET_ID]);
    this.schedulePurge();
  }

  // ---- downloaded list -----------------------------------------------------

  async addMusicToDownloaded(item: MusicItem): Promise<void> {
    const doc = await this.doc();
    const key = this.storeItem(doc, item);
    const relations = this.sheetRelations(doc, DOWNLOADED_SHEET_ID, true);
    if (!relations.some((r) => relationKey(r) === key)) {
      doc.relations.push({
        sheetId: DOWNLOADED_SHEET_ID,
        platform: item.platform,
        musicId: String(item.id),
        sortOrder: (relations.length ? lowest(relations) : 0) - 1,
        addedAt: this.now(),
      });
    }
    this.changed([DOWNLOADED_SHEET_ID]);
    this.emit("internal", DOWNLOADED_SHEET_ID);
  }

  async removeFromDownloaded(platform: string, id: string | number): Promise<void> {
    const doc = await this.doc();
    const key = musicItemKey(platform, id);
    doc.relations = doc.relations.filter((r) => r.sheetId !== DOWNLOADED_SHEET_ID || relationKey(r) !== key);
    this.changed([DOWNLOADED_SHEET_ID]);
    this.schedulePurge();
    this.emit("internal", DOWNLOADED_SHEET_ID);
  }

  // ---- backup and sync -----------------------------------------------------

  async getExportableSheets(): Promise<Array<{ id: string; title: string }>> {
    const doc = await this.doc();
    return doc.sheets
      .filter((s) => s.type !== "system" && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID)
      .map((s) => ({ id: s.id, title: s.title }));
  }

  async getSheetMusicRaw(sheetId: string): Promise<MusicItem[]> {
    const doc = await this.doc();
    if (sheetId === LEGACY_RADIO_FAVORITE_SHEET_ID) return [];
    const result: MusicItem[] = [];
    for (const r of this.sheetRelations(doc, sheetId).sort(bySortOrder)) {
      if (isRadioItem(r)) continue;
      const raw = parseRaw(doc.items[relationKey(r)]?.raw);
      if (raw) result.push(raw);
    }
    return result;
  }

  async importSheets(
    sheets: ImportedSheet[],
    mode: "append" | "overwrite",
    onProgress?: (current: number, total: number, title: string) => void,
  ): Promise<ImportResult> {
    const doc = await this.doc();
    const cleaned = cleanImported(sheets);
    if (cleaned.length === 0) return { sheetsCount: 0, songsCount: 0 };
    if (mode === "overwrite") this.resetUserSheets(doc);
    let songsCount = 0;
    for (let i = 0; i < cleaned.length; i += 1) {
      const sheet = cleaned[i];
      onProgress?.(i + 1, cleaned.length, sheet.title);
      await new Promise<void>((resolve) => setTimeout(resolve, 0));
      const target = this.resolveImportSheetId(doc, sheet, mode === "overwrite", 0);
      songsCount += this.appendSheetRelations(doc, target, sheet.musicList);
    }
    this.revisionCount += 1;
    this.schedulePurge();
    this.changed();
    this.emit("internal");
    return { sheetsCount: cleaned.length, songsCount };
  }

  /**
   * With `expectedRevision`, refuses (throws SHEETS_CHANGED_DURING_SYNC,
   * changing nothing) when the sheets changed since that revision was read.
   */
  async applySyncedSheets(sheets: ImportedSheet[], expectedRevision?: number): Promise<ImportResult> {
    const doc = await this.doc();
    if (expectedRevision !== undefined && expectedRevision !== this.revisionCount) throw new Error(SHEETS_CHANGED_DURING_SYNC);
    const cleaned = cleanImported(sheets);
    if (cleaned.length === 0) return { sheetsCount: 0, songsCount: 0 };
    this.resetUserSheets(doc);
    let songsCount = 0;
    cleaned.forEach((sheet, i) => {
      const target = this.resolveImportSheetId(doc, sheet, true, i);
      songsCount += this.appendSheetRelations(doc, target, sheet.musicList);
    });
    this.schedulePurge();
    this.changed();
    this.emit("internal");
    return { sheetsCount: cleaned.length, songsCount };
  }

  private resetUserSheets(doc: MusicSheetFile): void {
    const dropped = new Set(
      doc.sheets.filter((s) => s.type !== "system" && !FIXED_IDS.has(s.id)).map((s) => s.id),
    );
    doc.sheets = doc.sheets.filter((s) => !dropped.has(s.id));
    doc.relations = doc.relations.filter(
      (r) => !dropped.has(r.sheetId) && (r.sheetId !== FAVORITE_SHEET_ID || isLegacyRadioRelation(r)),
    );
  }

  private resolveImportSheetId(doc: MusicSheetFile, sheet: CleanSheet, keepId: boolean, sortOrder: number): string {
    if (sheet.id === FAVORITE_SHEET_ID && this.sheetById(doc, FAVORITE_SHEET_ID)) return FAVORITE_SHEET_ID;
    const usable = keepId && sheet.id !== "" && !FIXED_IDS.has(sheet.id) && !this.sheetById(doc, sheet.id);
    const now = this.now();
    const created: MusicSheet = {
      id: usable ? sheet.id : nanoid(),
      title: sheet.title,
      artwork: null,
      description: null,
      type: "user",
      folderPath: null,
      sortOrder,
      createdAt: now,
      updatedAt: now,
    };
    doc.sheets.push(created);
    return created.id;
  }

  private appendSheetRelations(doc: MusicSheetFile, sheetId: string, songs: MusicItem[]): number {
    const relations = this.sheetRelations(doc, sheetId, true);
    const existing = new Set(relations.map(relationKey));
    let next = Math.max(0, highest(relations));
    const now = this.now();
    for (const song of songs) {
      const key = this.storeItem(doc, song);
      if (existing.has(key)) continue;
      existing.add(key);
      next += 1;
      doc.relations.push({ sheetId, platform: song.platform, musicId: String(song.id), sortOrder: next, addedAt: now });
    }
    return songs.length;
  }

  // ---- legacy radio favourites (moved out by the radio feature) ------------

  /**
   * The legacy radio relations in move order (within a sheet by sortOrder,
   * "__radio_favorite__" before "favorite"), each with its parsed stored item.
   * The radio feature validates the stations, writes them to its own lists and
   * then calls `dropLegacyRadio`.
   */
  async takeLegacyRadioRelations(): Promise<{
    relations: Array<{ relation: SheetRelation; item: MusicItem | null }>;
    hasLegacySheet: boolean;
  }> {
    const doc = await this.doc();
    const of = (sheetId: string) =>
      doc.relations.filter((r) => r.sheetId === sheetId && isLegacyRadioRelation(r)).sort(bySortOrder);
    const ordered = [...of(LEGACY_RADIO_FAVORITE_SHEET_ID), ...of(FAVORITE_SHEET_ID)];
    return {
      relations: ordered.map((relation) => ({ relation: { ...relation }, item: parseRaw(doc.items[relationKey(relation)]?.raw) })),
      hasLegacySheet: !!this.sheetById(doc, LEGACY_RADIO_FAVORITE_SHEET_ID),
    };
  }

  /** Removes the legacy radio relations, the old radio sheet and their now unreferenced songs. */
  async dropLegacyRadio(): Promise<void> {
    const doc = await this.doc();
    const movedKeys = new Set(doc.relations.filter(isLegacyRadioRelation).map(relationKey));
    doc.relations = doc.relations.filter((r) => !isLegacyRadioRelation(r) && r.sheetId !== LEGACY_RADIO_FAVORITE_SHEET_ID);
    doc.sheets = doc.sheets.filter((s) => s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID);
    const stillReferenced = new Set(doc.relations.map(relationKey));
    for (const key of movedKeys) if (!stillReferenced.has(key)) delete doc.items[key];
    this.changed();
  }
}

interface CleanSheet {
  id: string;
  title: string;
  musicList: MusicItem[];
}

function cleanImported(sheets: ImportedSheet[]): CleanSheet[] {
  if (!Array.isArray(sheets)) return [];
  return sheets
    .filter((s) => s && s.id !== LEGACY_RADIO_FAVORITE_SHEET_ID)
    .map((s) => ({
      id: typeof s.id === "string" ? s.id : s.id == null ? "" : String(s.id),
      title: textOr(s.title, ""),
      musicList: (Array.isArray(s.musicList) ? s.musicList : []).filter(
        (m): m is MusicItem => !!m && typeof m === "object" && !isRadioItem(m as MusicItem),
      ),
    }));
}

function refPositions(items: SongRef[]): Map<string, number> {
  const position = new Map<string, number>();
  items.forEach((item, i) => position.set(musicItemKey(item.platform, item.id), i));
  return position;
}

/** Smallest sortOrder without spreading a 100,000-element array into `Math.min`. */
function lowest(relations: SheetRelation[]): number {
  let low = Infinity;
  for (const r of relations) if (r.sortOrder < low) low = r.sortOrder;
  return low === Infinity ? 0 : low;
}

function highest(relations: SheetRelation[]): number {
  let high = -Infinity;
  for (const r of relations) if (r.sortOrder > high) high = r.sortOrder;
  return high === -Infinity ? 0 : high;
}
