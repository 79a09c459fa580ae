import {
  DOWNLOADED_SHEET_ID,
  FAVORITE_SHEET_ID,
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
import type { SheetFileReading } from "../service/host-sheet-file";
import { ListenerSet } from "@/shared/infra/listeners";
import { yieldTurn } from "@/shared/store/incremental-json";
import { memoByIdentity } from "@/shared/memo";
import type {
  MusicSheet,
  MusicSheetEvent,
  MusicSheetFile,
  SheetDetail,
  SheetFileOverview,
  SheetMeta,
  SheetRelation,
  SongRef,
  StoredMusicItem,
} from "../model/sheet-types";

const ORPHAN_PURGE_DELAY_MS = 5_000;

const FIXED_SHEETS: ReadonlyArray<Pick<MusicSheet, "id" | "title" | "type" | "sortOrder">> = [
  { id: FAVORITE_SHEET_ID, title: "默认收藏", type: "user", sortOrder: -1 },
  { id: PLAY_QUEUE_SHEET_ID, title: "播放队列", type: "system", sortOrder: -999 },
  { id: DOWNLOADED_SHEET_ID, title: "已下载", type: "system", sortOrder: -998 },
];
export const FIXED_IDS = new Set<string>([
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

export const relationKey = (relation: SheetRelation): string => musicItemKey(relation.platform, relation.musicId);
export const bySortOrder = (a: SheetRelation, b: SheetRelation): number => a.sortOrder - b.sortOrder;

/** Whether two stored records of one song show the same in lists and sheet artwork. */
function sameShownFields(a: StoredMusicItem, b: StoredMusicItem): boolean {
  return (
    a.title === b.title &&
    a.artist === b.artist &&
    a.album === b.album &&
    a.duration === b.duration &&
    a.artwork === b.artwork
  );
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : value == null ? fallback : String(value);
}

export function parseRaw(raw: string | null | undefined): MusicItem | null {
  if (typeof raw !== "string") return null;
  try {
    const value: unknown = JSON.parse(raw);
    return value && typeof value === "object" ? (value as MusicItem) : null;
  } catch {
    return null;
  }
}

/**
 * The JSON text a song is stored with; undefined for a slim song and one
 * that cannot be serialised (a cycle, a big integer), which keep the text
 * stored before.
 */
function storedText(item: MusicItem): string | undefined {
  if (item.$slim === true) return undefined;
  try {
    return JSON.stringify(item);
  } catch {
    return undefined;
  }
}

/** A song's stored record as storing it will write it; null when the stored one stays. */
interface PreparedItem {
  key: string;
  stored: StoredMusicItem | null;
  shownChanged: boolean;
}

/** Songs prepared for storing, with what they were prepared against. */
export interface PreparedItems {
  doc: MusicSheetFile;
  changes: number;
  items: ReadonlyArray<MusicItem>;
  list: PreparedItem[];
}

const ITEMS_PER_TURN = 5_000;

export function refKeySet(items: ReadonlyArray<SongRef>): Set<string> {
  const keys = new Set<string>();
  for (const item of items) if (item) keys.add(musicItemKey(item.platform, item.id));
  return keys;
}

export function refPositions(items: SongRef[]): Map<string, number> {
  const position = new Map<string, number>();
  items.forEach((item, i) => position.set(musicItemKey(item.platform, item.id), i));
  return position;
}

/** Smallest sortOrder without spreading a 100,000-element array into `Math.min`. */
export function lowest(relations: SheetRelation[]): number {
  let low = Infinity;
  for (const r of relations) if (r.sortOrder < low) low = r.sortOrder;
  return low === Infinity ? 0 : low;
}

export function highest(relations: SheetRelation[]): number {
  let high = -Infinity;
  for (const r of relations) if (r.sortOrder > high) high = r.sortOrder;
  return high === -Infinity ? 0 : high;
}

export interface MusicSheetStoreOptions {
  /** Clock in milliseconds since 1970; tests pin it. */
  now?: () => number;
  /** Songs one sheet may hold; tests use a small limit. */
  maxSheetSize?: number;
  /** The host's reading of the file, which answers the sheet list and first rows before the document is loaded. */
  reading?: SheetFileReading;
}

/**
 * The document of `music-sheet.json` shared by the store's parts (user sheets,
 * starred sheets, the stored play queue, the downloaded list, transfers): its
 * loading and repair, the stored songs, the derived lists, the change events
 * and the save after a change.
 *
 * Each operation of a part awaits `load()` and then changes the in-memory
 * document in one synchronous step, so operations never interleave. Every step
 * is linear (or n log n for a sort) in the number of relations; nothing
 * rescans the document per song, so a sheet of 100,000 songs stays quick.
 */
export class SheetDocument {
  readonly now: () => number;
  readonly maxSheetSize: number;
  readonly reading: SheetFileReading | undefined;
  private readonly events = new ListenerSet<[MusicSheetEvent]>("[musicSheet] listener error:");
  private readonly mutations = new ListenerSet<[string | undefined]>("[musicSheet] mutation listener error:");
  private purgeTimer: ReturnType<typeof setTimeout> | null = null;
  private ensuredFor: MusicSheetFile | null = null;
  // The details of sheets opened since they last changed, and the list
  // records (count, artwork) of every sheet: opening a sheet of 100,000 songs
  // again builds no list, and a change to one small sheet does not recount a
  // large one. A change drops the entries of the sheets it touched; a change
  // to a stored song's shown fields, and a document loaded anew, drop all.
  readonly details = new Map<string, SheetDetail>();
  readonly metas = new Map<string, SheetMeta>();
  private storedSongsChanged = false;
  // Counts the changes of exported sheets (user edits and imports), so a sync
  // can tell whether the sheets it read are still the current ones.
  private revisionCount = 0;
  // Counts the writes and removals of stored songs, so that songs prepared
  // for storing over several turns are known to be still current.
  private itemChanges = 0;
  // The list form of each stored song. A stored record is replaced whenever
  // the song changes, so its list form stays valid as long as it lives.
  readonly slimFormOf = memoByIdentity((item: StoredMusicItem): SlimMusicItem => toSlimMusicItem(item));
  // Whether a stored song's JSON text reads as a song (exports skip the ones
  // that do not), per record with the text it was judged on: parsed once, and
  // not at all for a text this store wrote itself.
  private readonly readable = new WeakMap<StoredMusicItem, { raw: string | null; ok: boolean }>();

  constructor(
    private readonly document: DocumentStore<MusicSheetFile>,
    options: MusicSheetStoreOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.maxSheetSize = options.maxSheetSize ?? MAX_SHEET_SIZE;
    this.reading = options.reading;
  }

  // ---- loading -------------------------------------------------------------

  async load(): Promise<MusicSheetFile> {
    const doc = await this.document.load();
    if (this.ensuredFor !== doc) {
      this.forgetDerived();
      this.repair(doc);
      this.ensuredFor = doc;
    }
    return doc;
  }

  /**
   * The host's reading of the file while the document is not loaded yet;
   * null once it is (or without a reading). Asking starts the load, so the
   * whole document follows in the background. Nothing can have changed the
   * document before it was loaded: every change awaits the load.
   */
  async earlyReading(): Promise<SheetFileOverview | null> {
    if (this.document.isLoaded || !this.reading) return null;
    const overview = await this.reading.overview();
    if (!overview || this.document.isLoaded) return null;
    // A failed load shows at the next operation, which loads again.
    void this.load().catch(() => undefined);
    return overview;
  }

  /** The sheets of an early reading, with the fixed sheets a load adds. */
  earlySheets(overview: SheetFileOverview): SheetMeta[] {
    const present = new Set(overview.sheets.map((s) => s.id));
    const now = this.now();
    const added = FIXED_SHEETS.filter((def) => !present.has(def.id)).map((def): SheetMeta => ({
      ...fixedSheet(def, now),
      worksNum: 0,
      latestArtwork: null,
    }));
    return overview.sheets.concat(added);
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

  sheetById(doc: MusicSheetFile, id: string): MusicSheet | undefined {
    return doc.sheets.find((s) => s.id === id);
  }

  // ---- events --------------------------------------------------------------

  onMusicSheetEvent(listener: (event: MusicSheetEvent) => void): () => void {
    return this.events.add(listener);
  }

  onUserSheetsMutated(listener: (sheetId: string | undefined) => void): () => void {
    return this.mutations.add(listener);
  }

  emit(origin: MusicSheetEvent["origin"], sheetId?: string, mutated = false): void {
    this.events.emit(sheetId === undefined ? { origin } : { origin, sheetId });
    if (mutated) this.noticeMutation(sheetId);
  }

  /** The count of changes to the exported sheets so far. */
  get revision(): number {
    return this.revisionCount;
  }

  /** Counts a change to the exported sheets that tells no mutation listener. */
  countRevision(): void {
    this.revisionCount += 1;
  }

  noticeMutation(sheetId?: string): void {
    if (sheetId !== undefined && UNSYNCED_SHEETS.has(sheetId)) return;
    this.revisionCount += 1;
    this.mutations.emit(sheetId);
  }

  /**
   * Saves the document after a change. `sheetIds` names the sheets whose songs
   * or fields changed; without it every sheet counts as changed.
   */
  changed(sheetIds?: readonly string[]): void {
    if (sheetIds === undefined || this.storedSongsChanged) this.forgetDerived();
    else {
      for (const id of sheetIds) {
        this.details.delete(id);
        this.metas.delete(id);
      }
    }
    this.document.scheduleSave();
  }

  /**
   * Waits until no write of the document runs. A bulk change made right after
   * it (with no await in between) is in no write yet: a write never holds
   * part of it, so a kill leaves the document before or after it.
   */
  async writesSettled(): Promise<void> {
    while (this.document.writing) await this.document.writesSettled();
  }

  /** Writes the document now; resolves once it is on disk. */
  saveNow(): Promise<void> {
    return this.document.saveNow();
  }

  private forgetDerived(): void {
    this.details.clear();
    this.metas.clear();
    this.storedSongsChanged = false;
  }

  rawReadable(item: StoredMusicItem): boolean {
    const known = this.readable.get(item);
    if (known && known.raw === item.raw) return known.ok;
    const ok = parseRaw(item.raw) !== null;
    this.readable.set(item, { raw: item.raw, ok });
    return ok;
  }

  // ---- storing songs -------------------------------------------------------

  storeItem(doc: MusicSheetFile, item: MusicItem): string {
    const prepared = this.prepareItem(doc, item);
    this.commitItem(doc, prepared);
    return prepared.key;
  }

  /**
   * What storing the songs will write, worked out a slice at a time with a
   * turn for the page between slices, without changing the document.
   */
  async prepareItems(doc: MusicSheetFile, items: ReadonlyArray<MusicItem>): Promise<PreparedItems> {
    const changes = this.itemChanges;
    const list: PreparedItem[] = [];
    for (let from = 0; from < items.length; from += ITEMS_PER_TURN) {
      if (from > 0) await yieldTurn();
      for (const item of items.slice(from, from + ITEMS_PER_TURN)) list.push(this.prepareItem(doc, item));
    }
    return { doc, changes, items, list };
  }

  /**
   * Stores prepared songs; returns their keys. Songs stored or dropped since
   * they were prepared (or a document loaded anew) are worked out again.
   */
  commitItems(doc: MusicSheetFile, prepared: PreparedItems): string[] {
    const current = prepared.doc === doc && prepared.changes === this.itemChanges;
    return prepared.items.map((item, i) => {
      const one = current ? prepared.list[i] : this.prepareItem(doc, item);
      this.commitItem(doc, one);
      return one.key;
    });
  }

  /** A stored song dropped from the document. */
  dropItem(doc: MusicSheetFile, key: string): void {
    delete doc.items[key];
    this.itemChanges += 1;
  }

  private commitItem(doc: MusicSheetFile, prepared: PreparedItem): void {
    if (!prepared.stored) return;
    // A song that other sheets may list changed what they show: every list is
    // built anew.
    if (prepared.shownChanged) this.storedSongsChanged = true;
    doc.items[prepared.key] = prepared.stored;
    this.itemChanges += 1;
  }

  private prepareItem(doc: MusicSheetFile, item: MusicItem): PreparedItem {
    const id = String(item.id);
    const key = musicItemKey(item.platform, id);
    const previous = doc.items[key];
    const written = storedText(item);
    const raw: string | null = written ?? previous?.raw ?? null;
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
    // An unchanged song keeps its record: an import of 100,000 known songs
    // then leaves the long-lived records (and their list forms) in place
    // instead of replacing each with an equal copy.
    const shownChanged = !!previous && !sameShownFields(previous, stored);
    if (previous && previous.raw === raw && !shownChanged) return { key, stored: null, shownChanged };
    // A serialised text reads as a song exactly when it is an object or a list.
    if (written !== undefined) this.readable.set(stored, { raw, ok: written[0] === "{" || written[0] === "[" });
    return { key, stored, shownChanged };
  }

  sheetRelations(doc: MusicSheetFile, sheetId: string, withLegacyRadio = false): SheetRelation[] {
    return doc.relations.filter((r) => r.sheetId === sheetId && (withLegacyRadio || !isLegacyRadioRelation(r)));
  }

  /**
   * The sheet with its song count and, without an artwork of its own, the
   * artwork of the most recently added song that has one. `stored` holds the
   * relations' songs when the caller has looked them up already.
   */
  metaOf(
    doc: MusicSheetFile,
    sheet: MusicSheet,
    relations: SheetRelation[],
    stored?: ReadonlyArray<StoredMusicItem | undefined>,
  ): SheetMeta {
    let latestArtwork: string | null = null;
    if (sheet.artwork == null) {
      let latestAt = -Infinity;
      relations.forEach((r, i) => {
        // Only a later song is looked up: songs added together (an import
        // of 100,000) cost one lookup, not one each.
        if (!(r.addedAt > latestAt)) return;
        const artwork = (stored ? stored[i] : doc.items[relationKey(r)])?.artwork;
        if (artwork) {
          latestAt = r.addedAt;
          latestArtwork = artwork;
        }
      });
    }
    return { ...sheet, worksNum: relations.length, latestArtwork };
  }

  schedulePurge(): void {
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
        this.dropItem(doc, key);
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
}
