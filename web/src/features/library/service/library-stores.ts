// The page's music sheet store and media metadata store, made once by the
// window's composition. Creating them sends no command and touches no file:
// each loads its document on first use.
import { isWindows } from "@/shared/path/paths";
import { JsonFileStore } from "@/shared/store/json-file-store";
import { userDataPath } from "@/shared/store/file-routines";
import { MediaMetaStore, defaultMediaMetaFile, type MediaMetaFile } from "../store/media-meta-store";
import { MusicSheetStore, defaultMusicSheetFile } from "../store/music-sheet-store";
import type { MusicSheetFile } from "../model/sheet-types";
import { hostSheetFileReading } from "./host-sheet-file";

export const MUSIC_SHEET_FILE = "qirvo-player-data/music-sheet.json";
export const MEDIA_META_FILE = "qirvo-player-data/media-meta.json";

export interface LibraryStores {
  musicSheetStore: MusicSheetStore;
  mediaMetaStore: MediaMetaStore;
}

export function createLibraryStores(): LibraryStores {
  // The host reads the sheet document while the page starts (a library of
  // 100,000 songs is some 60 MB): the sheet list and first rows come from its
  // reading, and the document arrives in parts parsed one at a time.
  const reading = hostSheetFileReading();
  return {
    musicSheetStore: new MusicSheetStore(
      new JsonFileStore<MusicSheetFile>(
        () => userDataPath(MUSIC_SHEET_FILE),
        () => defaultMusicSheetFile(),
        { readParsed: () => reading.document() },
      ),
      { reading },
    ),
    mediaMetaStore: new MediaMetaStore(
      new JsonFileStore<MediaMetaFile>(() => userDataPath(MEDIA_META_FILE), defaultMediaMetaFile),
      { caseInsensitivePaths: isWindows },
    ),
  };
}
