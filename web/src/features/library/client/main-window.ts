// The main window's sheet client, its play-queue bridge and UI hooks, over the
// "@infra/music-sheet" object that the service bootstrap put on the window.
import { createMusicSheetHooks } from "../hooks/music-sheet-hooks";
import { MusicSheetClient, createPlayQueueBridge, type MusicSheetService } from "./music-sheet-client";

function installedService(): MusicSheetService {
  const service = (window as unknown as Record<string, unknown>)["@infra/music-sheet"] as MusicSheetService | undefined;
  if (!service) throw new Error('"@infra/music-sheet" is not installed');
  return service;
}

export const musicSheetClient = new MusicSheetClient(installedService());
export const playQueueBridge = createPlayQueueBridge(installedService());

export const {
  useCurrentMusicList,
  useIsLoadingSheet,
  useMusicSheetList,
  useMusicSheetMeta,
  useStarredSheets,
  useMusicIsFavorite,
  useIsSheetStarred,
} = createMusicSheetHooks(musicSheetClient);
