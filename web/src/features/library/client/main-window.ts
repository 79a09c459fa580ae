// The main window's sheet client, its play-queue bridge and UI hooks, over the
// "@infra/music-sheet" object that the service bootstrap put on the window.
import { createMusicSheetHooks } from "../hook/music-sheet-hooks";
import { MusicSheetClient, createPlayQueueBridge, type MusicSheetService } from "./music-sheet-client";

export type MainWindowSheets = ReturnType<typeof createMainWindowSheets>;

export function createMainWindowSheets(service: MusicSheetService | undefined) {
  if (!service) throw new Error('"@infra/music-sheet" is not installed');
  const client = new MusicSheetClient(service);
  return { client, playQueue: createPlayQueueBridge(service), ...createMusicSheetHooks(client) };
}

declare module "@/shared/services" {
  interface PageServiceMap {
    /** The main window's sheet client, play-queue bridge and hooks. */
    "main-sheets": MainWindowSheets;
  }
}
