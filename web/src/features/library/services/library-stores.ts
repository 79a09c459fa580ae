// The page's one music sheet store and one media metadata store. Creating them
// sends no command and touches no file: each loads its document on first use.
import { isWindows } from "@/shared/path/paths";
import { JsonFileStore } from "@/shared/stores/json-file-store";
import { userDataPath } from "@/shared/stores/file-routines";
import { MediaMetaStore, defaultMediaMetaFile, type MediaMetaFile } from "../stores/media-meta-store";
import { MusicSheetStore, defaultMusicSheetFile } from "../stores/music-sheet-store";
import type { MusicSheetFile } from "../model/sheet-types";

export const MUSIC_SHEET_FILE = "qirvo-player-data/music-sheet.json";
export const MEDIA_META_FILE = "qirvo-player-data/media-meta.json";

export const musicSheetStore = new MusicSheetStore(
  new JsonFileStore<MusicSheetFile>(() => userDataPath(MUSIC_SHEET_FILE), () => defaultMusicSheetFile()),
);

export const mediaMetaStore = new MediaMetaStore(
  new JsonFileStore<MediaMetaFile>(() => userDataPath(MEDIA_META_FILE), defaultMediaMetaFile),
  { caseInsensitivePaths: isWindows },
);
