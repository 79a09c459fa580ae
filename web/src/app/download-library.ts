// The download manager's view of the song library: the downloaded sheet of
// the sheet store and the `downloadData` field of the metadata store.
import type { DownloadLibrary } from "@/features/downloads";
import type { MediaMetaStore, MusicSheetStore } from "@/features/library";

export function downloadLibrary(sheets: MusicSheetStore, meta: MediaMetaStore): DownloadLibrary {
  return {
    getRawMusicItem: (platform, id) => sheets.getRawMusicItem(platform, id),
    addMusicToDownloaded: (item) => sheets.addMusicToDownloaded(item),
    removeFromDownloaded: (platform, id) => sheets.removeFromDownloaded(platform, id),
    getDownloadData: (platform, id) => meta.getDownloadData(platform, id),
    setDownloadData: (platform, id, data) => meta.setMeta(platform, id, { downloadData: data }),
    getAllDownloaded: () => meta.getAllDownloaded(),
  };
}
