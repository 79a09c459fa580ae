import EventEmitter from "eventemitter3";
import { atom, getDefaultStore } from "jotai";
import { MutationQueue } from "@/shared/mutation-queue";
import { yieldTurn } from "@/shared/store/incremental-json";
import { afterNextPaint } from "@/shared/ui/next-paint";
import {
  FAVORITE_SHEET_ID,
  itemTraits,
  musicItemKey,
  toSlimMusicItem,
  type MusicItem,
  type SlimMusicItem,
} from "@/shared/music/records";
import type {
  AddMusicResult,
  MusicSheetEvent,
  SheetDetail,
  SheetMeta,
  SongRef,
  StarredSheet,
} from "../model/sheet-types";

/** The operations of "@infra/music-sheet" the main window uses. */
export interface MusicSheetService {
  getAllSheets(): Promise<SheetMeta[]>;
  getSheetDetail(id: string): Promise<SheetDetail | null>;
  /** The sheet with only its first `limit` songs, answered without the whole list. */
  getSheetRows(id: string, limit: number): Promise<SheetDetail | null>;
  createSheet(fields: { title: string }): Promise<SheetMeta>;
  deleteSheet(id: string): Promise<void>;
  updateSheet(fields: {
    id: string;
    title?: string | null;
    artwork?: string | null;
    description?: string | null;
    sortOrder?: number | null;
  }): Promise<void>;
  clearSheet(id: string): Promise<void>;
  addMusic(sheetId: string, items: MusicItem[]): Promise<AddMusicResult>;
  removeMusic(sheetId: string, items: SongRef[]): Promise<void>;
  removeFromAllSheets(items: SongRef[]): Promise<void>;
  updateMusicOrder(sheetId: string, items: SongRef[]): Promise<void>;
  getRawMusicItem(platform: string, id: string | number): Promise<MusicItem | null>;
  getRawMusicItems(items: SongRef[]): Promise<MusicItem[]>;
  getStarredSheets(): Promise<StarredSheet[]>;
  starSheet(sheet: {
    platform: string;
    id: string | number;
    title?: string | null;
    artwork?: string | null;
  }): Promise<void>;
  unstarSheet(platform: string, id: string | number): Promise<void>;
  setStarredOrder(sheets: SongRef[]): Promise<void>;
  playQueueGetAll(): Promise<Array<MusicItem | SlimMusicItem>>;
  playQueueSet(items: MusicItem[], fromSheetId?: string): Promise<void>;
  playQueueAdd(items: MusicItem[], index: number): Promise<void>;
  playQueueRemove(items: SongRef[]): Promise<void>;
  playQueueClear(): Promise<void>;
  onMusicSheetEvent(listener: (event: MusicSheetEvent) => void): () => void;
}

type JotaiStore = ReturnType<typeof getDefaultStore>;
type Items<T> = T | T[];

const asList = <T>(items: Items<T>): T[] => (Array.isArray(items) ? items : [items]).filter(Boolean);
const keyOf = (item: { platform: string; id: string | number }): string => musicItemKey(item.platform, item.id);

/** Songs shown at once when a sheet opens: more than a window's rows. */
export const FIRST_ROWS = 100;

const refsOf = (items: Array<{ platform: string; id: string | number }>): SongRef[] =>
  items.map((item) => ({ platform: item.platform, id: String(item.id) }));

export const sheetListAtom = atom<SheetMeta[]>([]);
export const starredSheetsAtom = atom<StarredSheet[]>([]);
export const currentMusicListAtom = atom<SlimMusicItem[]>([]);
export const loadingSheetAtom = atom<boolean>(false);
/** Whether the sheet list and the starred sheets have been read from the store once. */
export const sheetListLoadedAtom = atom<boolean>(false);

/**
 * The main window's view of the music sheet store. Song edits show at once and
 * their store calls run behind them in a serial queue; a failing call drops
 * the ones queued after it, the view reloads from the store and "error" is
 * emitted, so the user learns that the edit did not land.
 */
export class MusicSheetClient {
  readonly events = new EventEmitter<{ favoriteChange: []; starredChange: []; error: [Error] }>();
  private favoriteKeys = new Set<string>();
  private starredKeys = new Set<string>();
  private openSheetId: string | null = null;
  private setupPromise: Promise<void> | null = null;
  private readonly mutations = new MutationQueue((error) => this.recover(error));

  constructor(
    private readonly service: MusicSheetService,
    readonly atoms: JotaiStore = getDefaultStore(),
  ) {}

  // ---- set-up and events ---------------------------------------------------

  setup(): Promise<void> {
    this.setupPromise ??= this.runSetup();
    return this.setupPromise;
  }

  private async runSetup(): Promise<void> {
    const [sheets, starred] = await Promise.all([this.service.getAllSheets(), this.service.getStarredSheets()]);
    this.atoms.set(sheetListAtom, sheets);
    this.setStarred(starred);
    this.atoms.set(sheetListLoadedAtom, true);
    await this.refreshFavorites();
    this.service.onMusicSheetEvent((event) => {
      void this.handleStoreEvent(event).catch((error: unknown) => this.emitError(error));
    });
  }

  private async handleStoreEvent(event: MusicSheetEvent): Promise<void> {
    // The store tells of a change in the task that made it: the list is read
    // and drawn in a turn of its own (after an import of 20,000 sheets each
    // step is long by itself).
    await yieldTurn();
    await this.refreshSheetList();
    if (event.origin !== "internal") return;
    const open = this.openSheetId;
    if (open !== null && (event.sheetId === undefined || event.sheetId === open)) {
      const detail = await this.service.getSheetDetail(open);
      if (this.openSheetId === open) this.atoms.set(currentMusicListAtom, detail?.musicList ?? []);
    }
    if (event.sheetId === undefined || event.sheetId === FAVORITE_SHEET_ID) await this.refreshFavorites();
  }

  onError(listener: (error: Error) => void): () => void {
    this.events.on("error", listener);
    return () => this.events.off("error", listener);
  }

  subscribeFavoriteChange(listener: () => void): () => void {
    this.events.on("favoriteChange", listener);
    return () => this.events.off("favoriteChange", listener);
  }

  subscribeStarredChange(listener: () => void): () => void {
    this.events.on("starredChange", listener);
    return () => this.events.off("starredChange", listener);
  }

  /** Resolves once every queued store call has run. */
  whenSettled(): Promise<void> {
    return this.mutations.whenIdle();
  }

  private emitError(raw: unknown): void {
    const error = raw instanceof Error ? raw : new Error(String(raw));
    if (this.events.listenerCount("error") === 0) console.error("[musicSheet] client error:", error);
    this.events.emit("error", error);
  }

  private async recover(error: Error): Promise<void> {
    try {
      const open = this.openSheetId;
      if (open !== null) {
        const detail = await this.service.getSheetDetail(open);
        if (this.openSheetId === open) this.atoms.set(currentMusicListAtom, detail?.musicList ?? []);
      }
      await this.refreshFavorites();
    } catch (reloadError) {
      console.warn("[musicSheet] reload after a failed change failed:", reloadError);
    }
    this.emitError(error);
  }

  private async refreshSheetList(): Promise<void> {
    this.atoms.set(sheetListAtom, await this.service.getAllSheets());
  }

  private async refreshFavorites(): Promise<void> {
    const detail = await this.service.getSheetDetail(FAVORITE_SHEET_ID);
    if (!detail) return;
    const next = new Set(detail.musicList.map(keyOf));
    let differs = next.size !== this.favoriteKeys.size;
    for (const key of next) {
      if (differs) break;
      differs = !this.favoriteKeys.has(key);
    }
    this.favoriteKeys = next;
    if (differs) this.events.emit("favoriteChange");
  }

  private setStarred(starred: StarredSheet[]): void {
    this.atoms.set(starredSheetsAtom, starred);
    this.starredKeys = new Set(starred.map((s) => musicItemKey(s.platform, s.id)));
  }

  // ---- sheets --------------------------------------------------------------

  async addSheet(title: string): Promise<SheetMeta> {
    const sheet = await this.service.createSheet({ title });
    await this.refreshSheetList();
    return sheet;
  }

  async removeSheet(id: string): Promise<void> {
    await this.service.deleteSheet(id);
    await this.refreshSheetList();
  }

  async updateSheet(
    id: string,
    fields: { title?: string | null; artwork?: string | null; description?: string | null; sortOrder?: number | null },
  ): Promise<void> {
    await this.service.updateSheet({ ...fields, id });
    await this.refreshSheetList();
  }

  getAllSheets(): SheetMeta[] {
    return this.atoms.get(sheetListAtom);
  }

  /**
   * Opens a sheet: its first rows show as soon as they are read (then
   * `onFirstRows` runs: a page commits them there), and after the next frame
   * the whole list follows. Edits made meanwhile are in
   * the list it ends with: it is read once every queued store call has run.
   * Null when another sheet was opened meanwhile.
   */
  async openSheet(id: string, onFirstRows?: () => void): Promise<SheetDetail | null> {
    this.openSheetId = id;
    this.atoms.set(currentMusicListAtom, []);
    this.atoms.set(loadingSheetAtom, true);
    const head = await this.service.getSheetRows(id, FIRST_ROWS);
    if (this.openSheetId !== id) return null;
    if (head && head.musicList.length > 0) {
      this.atoms.set(currentMusicListAtom, head.musicList);
      onFirstRows?.();
      // The first rows are painted before the whole list is built.
      await afterNextPaint();
      if (this.openSheetId !== id) return null;
    }
    let detail: SheetDetail | null;
    let edits: number;
    do {
      edits = this.mutations.enqueued;
      await this.mutations.whenIdle();
      detail = await this.service.getSheetDetail(id);
      if (this.openSheetId !== id) return null;
    } while (edits !== this.mutations.enqueued);
    this.atoms.set(currentMusicListAtom, detail?.musicList ?? []);
    this.atoms.set(loadingSheetAtom, false);
    return detail;
  }

  getCurrentMusicList(): SlimMusicItem[] {
    return this.atoms.get(currentMusicListAtom);
  }

  searchInCurrentSheet(text: string): SlimMusicItem[] {
    const list = this.getCurrentMusicList();
    if (!text) return list;
    const needle = text.toLowerCase();
    return list.filter(
      (item) => item.title.toLowerCase().includes(needle) || item.artist.toLowerCase().includes(needle),
    );
  }

  // ---- songs (optimistic) --------------------------------------------------

  addMusicToSheet(items: Items<MusicItem>, sheetId: string): void {
    const songs = asList(items).filter((item) => itemTraits(item).inLibrary);
    if (songs.length === 0) return;
    if (this.openSheetId === sheetId) {
      const shown = this.getCurrentMusicList();
      const shownKeys = new Set(shown.map(keyOf));
      const fresh: SlimMusicItem[] = [];
      for (const item of songs) {
        const key = keyOf(item);
        if (shownKeys.has(key)) continue;
        shownKeys.add(key);
        fresh.push(toSlimMusicItem(item));
      }
      if (fresh.length) this.atoms.set(currentMusicListAtom, fresh.concat(shown));
    }
    if (sheetId === FAVORITE_SHEET_ID) {
      for (const item of songs) this.favoriteKeys.add(keyOf(item));
      this.favoriteKeys = new Set(this.favoriteKeys);
      this.events.emit("favoriteChange");
    }
    this.mutations.enqueue(() => this.service.addMusic(sheetId, songs));
  }

  addMusicToFavorite(items: Items<MusicItem>): void {
    this.addMusicToSheet(items, FAVORITE_SHEET_ID);
  }

  removeMusicFromSheet(items: Items<MusicItem | SlimMusicItem>, sheetId: string): void {
    const songs = asList(items);
    if (songs.length === 0) return;
    const keys = new Set(songs.map(keyOf));
    if (this.openSheetId === sheetId) this.dropFromCurrentList(keys);
    if (sheetId === FAVORITE_SHEET_ID) this.dropFavorites(keys);
    const refs = refsOf(songs);
    this.mutations.enqueue(() => this.service.removeMusic(sheetId, refs));
  }

  removeMusicFromFavorite(items: Items<MusicItem | SlimMusicItem>): void {
    this.removeMusicFromSheet(items, FAVORITE_SHEET_ID);
  }

  removeFromAllSheets(items: Items<MusicItem | SlimMusicItem>): void {
    const songs = asList(items);
    if (songs.length === 0) return;
    const keys = new Set(songs.map(keyOf));
    this.dropFromCurrentList(keys);
    this.dropFavorites(keys);
    const refs = refsOf(songs);
    this.mutations.enqueue(() => this.service.removeFromAllSheets(refs));
  }

  clearSheet(id: string): void {
    if (this.openSheetId === id) this.atoms.set(currentMusicListAtom, []);
    if (id === FAVORITE_SHEET_ID) {
      this.favoriteKeys = new Set();
      this.events.emit("favoriteChange");
    }
    this.mutations.enqueue(() => this.service.clearSheet(id));
  }

  /** A single item counts as a one-element list. */
  updateMusicOrder(sheetId: string, itemOrItems: MusicItem | SlimMusicItem | Array<MusicItem | SlimMusicItem>): void {
    const items = Array.isArray(itemOrItems) ? itemOrItems : [itemOrItems];
    // The list shown is mostly slim already (the open sheet's own songs).
    if (this.openSheetId === sheetId)
      this.atoms.set(
        currentMusicListAtom,
        items.map((item) => (item.$slim === true ? (item as SlimMusicItem) : toSlimMusicItem(item))),
      );
    // The new order is painted before the store renumbers the sheet, which
    // takes a while for a long one.
    const order = items.slice();
    this.mutations.enqueue(async () => {
      await afterNextPaint();
      await this.service.updateMusicOrder(sheetId, refsOf(order));
    });
  }

  private dropFromCurrentList(keys: Set<string>): void {
    const shown = this.getCurrentMusicList();
    const kept = shown.filter((item) => !keys.has(keyOf(item)));
    if (kept.length !== shown.length) this.atoms.set(currentMusicListAtom, kept);
  }

  private dropFavorites(keys: Set<string>): void {
    const next = new Set(this.favoriteKeys);
    for (const key of keys) next.delete(key);
    this.favoriteKeys = next;
    this.events.emit("favoriteChange");
  }

  // ---- queries -------------------------------------------------------------

  isFavoriteMusic(item: { platform: string; id: string | number } | null | undefined): boolean {
    return !!item && this.favoriteKeys.has(keyOf(item));
  }

  isFavoriteByKey(key: string): boolean {
    return this.favoriteKeys.has(key);
  }

  isSheetStarred(sheet: { platform: string; id: string | number } | null | undefined): boolean {
    return !!sheet && this.starredKeys.has(keyOf(sheet));
  }

  getRawMusicItem(platform: string, id: string | number): Promise<MusicItem | null> {
    return this.service.getRawMusicItem(platform, id);
  }

  getRawMusicItems(items: SongRef[]): Promise<MusicItem[]> {
    return this.service.getRawMusicItems(items);
  }

  // ---- starred sheets ------------------------------------------------------

  getAllStarredSheets(): StarredSheet[] {
    return this.atoms.get(starredSheetsAtom);
  }

  async starMusicSheet(sheet: {
    platform: string;
    id: string | number;
    title?: string | null;
    artwork?: string | null;
  }): Promise<void> {
    try {
      await this.service.starSheet(sheet);
      this.setStarred(await this.service.getStarredSheets());
      this.starredKeys.add(keyOf(sheet));
      this.events.emit("starredChange");
    } catch (error) {
      this.emitError(error);
    }
  }

  async unstarMusicSheet(sheet: { platform: string; id: string | number }): Promise<void> {
    try {
      await this.service.unstarSheet(sheet.platform, String(sheet.id));
      this.setStarred(await this.service.getStarredSheets());
      this.starredKeys.delete(keyOf(sheet));
      this.events.emit("starredChange");
    } catch (error) {
      this.emitError(error);
    }
  }

  async setStarredMusicSheets(sheets: Array<{ platform: string; id: string | number }>): Promise<void> {
    await this.service.setStarredOrder(refsOf(sheets));
    this.setStarred(await this.service.getStarredSheets());
  }
}

/** The player's access to the stored play queue. */
export interface PlayQueueBridge {
  getAll(): Promise<Array<MusicItem | SlimMusicItem>>;
  set(items: MusicItem[], fromSheetId?: string): Promise<void>;
  add(items: MusicItem[], index: number): Promise<void>;
  remove(items: SongRef[]): Promise<void>;
  clear(): Promise<void>;
}

export function createPlayQueueBridge(service: MusicSheetService): PlayQueueBridge {
  return {
    getAll: () => service.playQueueGetAll(),
    set: (items, fromSheetId) => service.playQueueSet(items, fromSheetId),
    add: (items, index) => service.playQueueAdd(items, index),
    remove: (items) => service.playQueueRemove(items),
    clear: () => service.playQueueClear(),
  };
}
