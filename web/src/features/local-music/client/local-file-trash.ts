// Moves local songs' audio files to the desktop's trash (`local_trash_files`).
// The file of a song is the one the library lists under the song's platform
// and id, never a path the song record carries: only files the user's own
// scan found can go. Songs whose file went leave the library; the others stay
// there, each with the reason.
import { invokeCommand } from "@/shared/infra/bridge";
import { LOCAL_PLATFORM, musicItemKey } from "@/shared/music/records";
import { i18nClient } from "@/shared/i18n/i18n-service";
import type { LocalMusicService, TrashedFile } from "../model/types";
import { LocalMusicClient } from "./local-music-client";

export interface LocalFileTrashDeps {
  library: Pick<LocalMusicService, "getAllMusicItems" | "deleteItems">;
  trashFiles(filePaths: string[]): Promise<TrashedFile[] | null>;
}

const defaultDeps: LocalFileTrashDeps = {
  library: LocalMusicClient,
  trashFiles: (filePaths) => invokeCommand("local_trash_files", { filePaths }),
};

export async function trashLocalFiles<T extends { platform: string; id: string | number }>(
  items: T[],
  deps: LocalFileTrashDeps = defaultDeps,
): Promise<{ trashed: T[]; failed: Array<{ item: T; reason: string }> }> {
  const pathOf = new Map<string, string>();
  for (const song of await deps.library.getAllMusicItems()) {
    if (song.platform === LOCAL_PLATFORM && song.localPath)
      pathOf.set(musicItemKey(song.platform, song.id), song.localPath);
  }
  const failed: Array<{ item: T; reason: string }> = [];
  const listed: Array<{ item: T; path: string }> = [];
  for (const item of items) {
    const path = pathOf.get(musicItemKey(item.platform, item.id));
    if (path) listed.push({ item, path });
    else failed.push({ item, reason: i18nClient().t("local_music.not_in_library") });
  }
  const trashed: T[] = [];
  if (listed.length > 0) {
    const answers = await deps.trashFiles(listed.map((entry) => entry.path));
    listed.forEach(({ item, path }, index) => {
      const answer = answers?.[index];
      if (answer?.path === path && answer.trashed) trashed.push(item);
      else failed.push({ item, reason: answer?.error || i18nClient().t("local_music.trash_error") });
    });
  }
  if (trashed.length > 0) await deps.library.deleteItems(trashed);
  return { trashed, failed };
}
