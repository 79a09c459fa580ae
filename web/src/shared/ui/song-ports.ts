// What the shared song widgets need of the player, the sheets and the
// downloads, as in-page services the main window's wiring provides. A port the
// window lacks leaves the widgets that need it out: nothing pretends to work.
import type { Atom } from "jotai";
import type { MusicItem } from "../music/records";

export type SongItem = MusicItem;

export interface SongPlaybackPort {
  /** The current track (platform and id), read by the active-row mark. */
  currentMusicAtom: Atom<{ platform: string; id: string | number } | null>;
  playMusic(item: SongItem): void;
  playMusicWithReplaceQueue(items: SongItem[], startItem: SongItem): void;
  addNext(items: SongItem[]): void;
  removeMusic(items: SongItem[]): void;
}

export interface SongLibraryPort {
  /** Hook: whether the song is in the favourites sheet, re-rendering on change. */
  useIsFavorite(item: SongItem | null | undefined): boolean;
  addToFavorites(items: SongItem[]): void;
  removeFromFavorites(items: SongItem[]): void;
  removeFromSheet(sheetId: string, items: SongItem[]): void;
  removeFromAllSheets(items: SongItem[]): void;
  unstarSheet(sheet: { platform: string; id: string }): Promise<void>;
  removeSheet(sheetId: string): Promise<void>;
}

/** The recently played list, for the menu entry that removes songs from it. */
export interface SongHistoryPort {
  removeRecentlyPlayed(items: SongItem[]): void;
}

/** What moving local songs' files to the trash did, song by song. */
export interface TrashOutcome {
  /** The songs whose file is now in the trash; they have left the local library. */
  trashed: SongItem[];
  /** The songs whose file stayed, with the reason. */
  failed: Array<{ item: SongItem; reason: string }>;
}

/** Local audio files, for the menu entry that moves them to the trash. */
export interface LocalFilesPort {
  /** Rejects only when the request as a whole could not be made. */
  trashLocalFiles(items: SongItem[]): Promise<TrashOutcome>;
}

/** The names songs' platforms are shown by (the 来源 column). */
export interface SongSourceNamesPort {
  /** Hook: the platform's name, re-rendering when the sources change. */
  usePlatformName(platform: string): string;
}

declare module "../services" {
  interface PageServiceMap {
    "song-source-names": SongSourceNamesPort;
    "song-files": LocalFilesPort;
    "song-history": SongHistoryPort;
    "song-playback": SongPlaybackPort;
    "song-library": SongLibraryPort;
  }
}
