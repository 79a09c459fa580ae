// The library's service objects on the window.
// Each forwards to the page's store object with the same arguments and results.
import type { MusicSheetService } from "../client/music-sheet-client";
import type { MediaMetaService } from "../client/media-meta-client";
import type { MediaMetaStore } from "../store/media-meta-store";
import type { MusicSheetStore } from "../store/music-sheet-store";
import { putService } from "@/shared/services";
import type { LibraryStores } from "./library-stores";

export function createMusicSheetService(store: MusicSheetStore): MusicSheetService {
  return {
    getAllSheets: () => store.getAllSheets(),
    getSheetDetail: (id) => store.getSheetDetail(id),
    getSheetRows: (id, limit) => store.getSheetRows(id, limit),
    createSheet: (fields) => store.createSheet(fields),
    deleteSheet: (id) => store.deleteSheet(id),
    updateSheet: (fields) => store.updateSheet(fields),
    clearSheet: (id) => store.clearSheet(id),
    addMusic: (sheetId, items) => store.addMusic(sheetId, items),
    removeMusic: (sheetId, items) => store.removeMusic(sheetId, items),
    removeFromAllSheets: (items) => store.removeFromAllSheets(items),
    updateMusicOrder: (sheetId, items) => store.updateMusicOrder(sheetId, items),
    getRawMusicItem: (platform, id) => store.getRawMusicItem(platform, id),
    getRawMusicItems: (items) => store.getRawMusicItems(items),
    getStarredSheets: () => store.getStarredSheets(),
    starSheet: (sheet) => store.starSheet(sheet),
    unstarSheet: (platform, id) => store.unstarSheet(platform, id),
    setStarredOrder: (sheets) => store.setStarredOrder(sheets),
    playQueueGetAll: () => store.playQueueGetAll(),
    playQueueSet: (items, fromSheetId) => store.playQueueSet(items, fromSheetId),
    playQueueAdd: (items, index) => store.playQueueAdd(items, index),
    playQueueRemove: (items) => store.playQueueRemove(items),
    playQueueClear: () => store.playQueueClear(),
    onMusicSheetEvent: (listener) => store.onMusicSheetEvent(listener),
  };
}

export function createMediaMetaService(store: MediaMetaStore): MediaMetaService {
  return {
    getMeta: (platform, id) => store.getMeta(platform, id),
    batchGetMeta: (items) => store.batchGetMeta(items),
    setMeta: (platform, id, patch) => store.setMeta(platform, id, patch),
    deleteMeta: (platform, id) => store.deleteMeta(platform, id),
    queryByField: (field) => store.queryByField(field),
    onMetaChanged: (listener) => store.onMetaChanged(listener),
  };
}

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/music-sheet": MusicSheetService;
    "@infra/media-meta": MediaMetaService;
  }
  interface PageServiceMap {
    /** "@infra/media-meta" as it is. */
    "media-meta": MediaMetaService;
  }
}

/**
 * Puts "@infra/music-sheet" and "@infra/media-meta" on the window. The
 * download, local-music and backup objects follow them, in that order.
 */
export function installLibraryBridges({ musicSheetStore, mediaMetaStore }: LibraryStores): void {
  putService("@infra/music-sheet", createMusicSheetService(musicSheetStore));
  putService("@infra/media-meta", createMediaMetaService(mediaMetaStore));
}
