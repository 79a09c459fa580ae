// The page's music sheet store and media metadata store, made once by the
// window's composition. Creating them sends no command and touches no file:
// each loads its document on first use.
import { isWindows } from "@/shared/path/paths";
import { JsonFileStore } from "@/shared/stores/json-file-store";
import { userDataPath } from "@/shared/stores/file-routines";
import { MediaMetaStore, defaultMediaMetaFile, type MediaMetaFile } from "../stores/media-meta-store";
import { MusicSheetStore, defaultMusicSheetFile } from "../stores/music-sheet-store";
import type { MusicSheetFile } from "../model/sheet-types";

export const MUSIC_SHEET_FILE = "qirvo-player-data/music-sheet.json";
export const MEDIA_META_FILE = "qirvo-player-data/media-meta.json";

export interface LibraryStores {
  musicSheetStore: MusicSheetStore;
  mediaMetaStore: MediaMetaStore;
}

export function createLibraryStores(): LibraryStores {
  return {
    musicSheetStore: new MusicSheetStore(
      new JsonFileStore<MusicSheetFile>(
        () => userDataPath(MUSIC_SHEET_FILE),
        () => defaultMusicSheetFile(),
      ),
    ),
    mediaMetaStore: new MediaMetaStore(
      new JsonFileStore<MediaMetaFile>(() => userDataPath(MEDIA_META_FILE), defaultMediaMetaFile),
      { caseInsensitivePaths: isWindows },
    ),
  };
}
