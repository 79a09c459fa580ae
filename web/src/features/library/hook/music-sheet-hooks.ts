// UI hooks over the main window's sheet client.
import { useAtomValue } from "jotai";
import { useCallback, useSyncExternalStore } from "react";
import { musicItemKey } from "@/shared/music/records";
import type { SheetMeta } from "../model/sheet-types";
import {
  currentMusicListAtom,
  loadingSheetAtom,
  sheetListAtom,
  sheetListLoadedAtom,
  starredSheetsAtom,
  type MusicSheetClient,
} from "../client/music-sheet-client";

type SongRef = { platform: string; id: string | number } | null | undefined;

export function createMusicSheetHooks(client: MusicSheetClient) {
  const store = { store: client.atoms };
  return {
    useCurrentMusicList: () => useAtomValue(currentMusicListAtom, store),
    useIsLoadingSheet: () => useAtomValue(loadingSheetAtom, store),
    useMusicSheetList: () => useAtomValue(sheetListAtom, store),
    useSheetListLoaded: () => useAtomValue(sheetListLoadedAtom, store),
    useMusicSheetMeta: (id: string): SheetMeta | null =>
      useAtomValue(sheetListAtom, store).find((sheet) => sheet.id === id) ?? null,
    useStarredSheets: () => useAtomValue(starredSheetsAtom, store),
    useMusicIsFavorite(item: SongRef): boolean {
      const key = item ? musicItemKey(item.platform, String(item.id)) : null;
      const subscribe = useCallback((notify: () => void) => client.subscribeFavoriteChange(notify), []);
      return useSyncExternalStore(subscribe, () => (key ? client.isFavoriteByKey(key) : false));
    },
    useIsSheetStarred(sheet: SongRef): boolean {
      const subscribe = useCallback((notify: () => void) => client.subscribeStarredChange(notify), []);
      return useSyncExternalStore(subscribe, () =>
        client.isSheetStarred(sheet ? { platform: sheet.platform, id: String(sheet.id) } : null),
      );
    },
  };
}
