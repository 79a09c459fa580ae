// The main window's door to its "local-music" service: every call passes through
// unchanged. Without the service (a page that has none) the reads answer
// empty and the writes reject.
import { pageService } from "@/shared/services";
import type { LocalMusicService } from "../model/types";
import "../service/local-music-bridge";

function service(): LocalMusicService {
  const found = pageService("local-music");
  if (!found) throw new Error("本地音乐服务不可用");
  return found;
}

export const LocalMusicClient: LocalMusicService = {
  getAllMusicItems: () => service().getAllMusicItems(),
  getScanFolders: () => service().getScanFolders(),
  syncScanFolders: (paths) => service().syncScanFolders(paths),
  deleteItems: (items) => service().deleteItems(items),
  onLibraryChanged: (listener) => service().onLibraryChanged(listener),
  onScanProgress: (listener) => service().onScanProgress(listener),
};
