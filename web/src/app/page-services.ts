// The in-page services the shared song widgets reach features through,
// provided from the features this window has.
import { pageService, providePageService } from "@/shared/services";
import { chooseLxPlaylistFile } from "@/features/library-import";
import { currentMusicAtom, playerStore, progressAtom, type PlayerService } from "@/features/player";
import type { MainWindowSheets } from "@/features/library";
import type { MusicItem } from "@/shared/music/records";
import type { RecentlyPlayedList } from "@/features/library-pages";
import { trashLocalFiles } from "@/features/local-music";
import { usePlatformDisplayName } from "@/features/plugins";
import { useIsRadioFavorite, type RadioFavorites } from "@/features/radio";
import { isRadioItem } from "@/shared/music/records";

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
  // Stations go to the radio favourites, completed from the stored record when the item is a short form.
  const radioItems = (items: MusicItem[]) => items.filter((item) => isRadioItem(item));
  const songItems = (items: MusicItem[]) => items.filter((item) => !isRadioItem(item));
  providePageService("song-library", {
    useIsFavorite(item) {
      const song = useMusicIsFavorite(item);
      const station = useIsRadioFavorite(radioFavorites, item);
      return isRadioItem(item) ? station : song;
    },
    addToFavorites(items) {
      for (const item of radioItems(items))
        if (!radioFavorites.isRadioFavorite(item))
          void radioFavorites.toggleRadioFavorite(item, () => musicSheetClient.getRawMusicItem(item.platform, item.id));
      const songs = songItems(items);
      if (songs.length > 0) musicSheetClient.addMusicToFavorite(songs);
    },
    removeFromFavorites(items) {
      for (const item of radioItems(items)) void radioFavorites.removeRadioFavorite(item);
      const songs = songItems(items);
      if (songs.length > 0) musicSheetClient.removeMusicFromFavorite(songs);
    },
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
