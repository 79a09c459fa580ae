// The in-page services the shared song widgets reach features through,
// provided from the features this window has.
import { pageService, providePageService } from "@/shared/services";
import { chooseLxPlaylistFile } from "@/features/library-import";
import { currentMusicAtom, playerStore, progressAtom, type PlayerService } from "@/features/player";
import type { MainWindowSheets } from "@/features/library";
import { musicItemKind, type MusicItem, type MusicItemKind } from "@/shared/music/records";
import type { RecentlyPlayedList } from "@/features/library-pages";
import { trashLocalFiles } from "@/features/local-music";
import { usePlatformDisplayName } from "@/features/plugins";
import { useIsRadioFavorite, type RadioFavorites } from "@/features/radio";
import { favoritesByKind } from "./player-seams-wiring";

export function provideMainWindowServices(
  sheets: MainWindowSheets,
  recentlyPlayed: RecentlyPlayedList,
  player: PlayerService | null,
  radioFavorites: RadioFavorites,
): void {
  const {
    client: musicSheetClient,
    useCurrentMusicList,
    useIsSheetStarred,
    useMusicIsFavorite,
    useMusicSheetList,
  } = sheets;
  const favorites = favoritesByKind(musicSheetClient, radioFavorites);
  // Each kind's items go to its own favourites.
  const eachKind = (items: MusicItem[], act: (kind: MusicItemKind, list: MusicItem[]) => void) => {
    const byKind = new Map<MusicItemKind, MusicItem[]>();
    for (const item of items) {
      const kind = musicItemKind(item);
      const list = byKind.get(kind);
      if (list) list.push(item);
      else byKind.set(kind, [item]);
    }
    byKind.forEach((list, kind) => act(kind, list));
  };
  providePageService("song-library", {
    useIsFavorite(item) {
      const shown: Record<MusicItemKind, boolean> = {
        song: useMusicIsFavorite(item),
        station: useIsRadioFavorite(radioFavorites, item),
      };
      return shown[musicItemKind(item)];
    },
    addToFavorites: (items) => eachKind(items, (kind, list) => favorites[kind].add(list)),
    removeFromFavorites: (items) => eachKind(items, (kind, list) => favorites[kind].remove(list)),
    removeFromSheet: (sheetId, items) => musicSheetClient.removeMusicFromSheet(items, sheetId),
    removeFromAllSheets: (items) => musicSheetClient.removeFromAllSheets(items),
    unstarSheet: (sheet) => musicSheetClient.unstarMusicSheet(sheet),
    removeSheet: (sheetId) => musicSheetClient.removeSheet(sheetId),
  });
  providePageService("sheet-pages", {
    useSheetList: useMusicSheetList,
    useCurrentMusicList: () => useCurrentMusicList() as unknown as MusicItem[],
    openSheet: (id, onFirstRows) => musicSheetClient.openSheet(id, onFirstRows),
    addSheet: (title) => musicSheetClient.addSheet(title),
    updateSheet: (id, fields) => musicSheetClient.updateSheet(id, fields),
    addMusicToSheet: (items, sheetId) => musicSheetClient.addMusicToSheet(items, sheetId),
    updateMusicOrder: (sheetId, items) => musicSheetClient.updateMusicOrder(sheetId, items),
  });
  providePageService("sheet-stars", {
    useIsSheetStarred,
    starMusicSheet: (sheet) => musicSheetClient.starMusicSheet(sheet),
    unstarMusicSheet: (sheet) => musicSheetClient.unstarMusicSheet(sheet),
  });
  providePageService("song-source-names", { usePlatformName: usePlatformDisplayName });
  providePageService("song-files", { trashLocalFiles: (items) => trashLocalFiles(items) });
  providePageService("song-history", { removeRecentlyPlayed: (items) => void recentlyPlayed.remove(items) });
  providePageService("lx-playlist-reader", () => chooseLxPlaylistFile());
  providePageService("legacy-migration", {
    async restoreSheets(text) {
      const backup = pageService("backup");
      return backup ? backup.restoreFromText(text, "append") : { success: false, error: "备份服务不可用" };
    },
    isSheetStarred: (sheet) => musicSheetClient.isSheetStarred(sheet),
    starSheet: (sheet) =>
      musicSheetClient.starMusicSheet(sheet as Parameters<typeof musicSheetClient.starMusicSheet>[0]),
    fillEmptyQueue(items) {
      if (!player || player.playQueue.queue.length > 0) return false;
      player.playQueue.setQueue(items);
      return true;
    },
    appendHistory: (items) => recentlyPlayed.appendOlder(items),
    now: () => Date.now(),
  });
  if (player) {
    providePageService("playback-position", () =>
      playerStore.get(currentMusicAtom) ? playerStore.get(progressAtom).currentTime : null,
    );
    providePageService("song-playback", {
      currentMusicAtom,
      playMusic: (item) => void player.playMusic(item),
      playMusicWithReplaceQueue: (items, startItem) => void player.playMusicWithReplaceQueue(items, { startItem }),
      addNext: (items) => player.addNext(items),
      removeMusic: (items) => void player.removeMusic(items),
    });
  }
}
