// The in-page services the shared song widgets reach features through,
// provided from the features this window has.
import { getService, providePageService } from "@/shared/services";
import { parseLxPlaylistFile } from "@/features/library-import";
import { currentMusicAtom, playerStore, progressAtom, type PlayerService } from "@/features/player";
import type { MainWindowSheets } from "@/features/library";
import type { MusicItem } from "@/shared/music/records";
import type { RecentlyPlayedList } from "@/features/library-pages";
import { trashLocalFiles } from "@/features/local-music";

export function provideMainWindowServices(
  sheets: MainWindowSheets,
  recentlyPlayed: RecentlyPlayedList,
  player: PlayerService | null,
): void {
  const {
    client: musicSheetClient,
    useCurrentMusicList,
    useIsSheetStarred,
    useMusicIsFavorite,
    useMusicSheetList,
  } = sheets;
  providePageService("song-library", {
    useIsFavorite: useMusicIsFavorite,
    addToFavorites: (items) => musicSheetClient.addMusicToFavorite(items),
    removeFromFavorites: (items) => musicSheetClient.removeMusicFromFavorite(items),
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
  providePageService("song-files", { trashLocalFiles: (items) => trashLocalFiles(items) });
  providePageService("song-history", { removeRecentlyPlayed: (items) => void recentlyPlayed.remove(items) });
  providePageService("lx-playlist-reader", (file) => parseLxPlaylistFile(file));
  providePageService("legacy-migration", {
    async restoreSheets(text) {
      const backup = getService("@infra/backup");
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
