// The context menus the UI kit registers: songs, starred sheets and created
// sheets. Each entry appears only when the window has the service behind it.
import { i18nClient } from "../i18n/i18n-service";
import { itemTraits, LOCAL_PLATFORM, PLAY_QUEUE_SHEET_ID, DOWNLOADED_SHEET_ID, type MusicItem } from "../music/records";
import { basename } from "../path/paths";
import { pageService } from "../services";
import { copyToClipboard } from "./clipboard";
import { registeredModal, showModal, showToast, type ContextMenuBuilder, type ContextMenuItem } from "./overlays";
import type { LocalFilesPort, SongItem, SongLibraryPort } from "./song-ports";

export const RECENTLY_PLAYED_SHEET_ID = "__recently-played__";

declare module "./overlays" {
  interface ContextMenuContextMap {
    /** One song or the selected ones; `sheetId` is the sheet they are listed in. */
    MusicItemMenu: { musicItems: SongItem | SongItem[]; sheetId?: string };
    StarredSheetMenu: { sheetItem: { platform: string; id: string } };
    LocalSheetMenu: { sheetId: string; sheetTitle: string };
  }
}

const t = (key: string, values?: Record<string, unknown>) => i18nClient().t(key, values);
const separator: ContextMenuItem = { type: "separator" };

export const musicItemMenu: ContextMenuBuilder = (context) => {
  const raw = context.musicItems;
  const items = (Array.isArray(raw) ? raw : raw ? [raw] : []) as MusicItem[];
  const sheetId = typeof context.sheetId === "string" ? context.sheetId : undefined;
  const player = pageService("song-playback");
  const library = pageService("song-library");
  const menu: ContextMenuItem[] = [];
  if (items.length === 0) return menu;

  if (items.length === 1) {
    const [item] = items;
    const artist = item.artist || t("media.unknown_artist");
    menu.push({
      id: "copy-id",
      label: `ID: ${item.platform}@${item.id}`,
      onClick: () => void copyToClipboard(`${item.platform}@${item.id}`),
    });
    menu.push({
      id: "copy-artist",
      label: `${t("media.artist")}: ${artist}`,
      onClick: () => void copyToClipboard(String(artist)),
    });
    if (item.album)
      menu.push({
        id: "copy-album",
        label: `${t("media.album")}: ${item.album}`,
        onClick: () => void copyToClipboard(String(item.album)),
      });
    menu.push(separator);
  }

  const nextPlay: ContextMenuItem | null = player
    ? {
        id: "next-play",
        label: t("playback.next_play"),
        onClick: () => {
          player.addNext(items);
          showToast(t("playback.added_to_next"));
        },
      }
    : null;
  const removeFromQueue: ContextMenuItem | null =
    player && sheetId === PLAY_QUEUE_SHEET_ID
      ? {
          id: "remove-from-queue",
          label: t("playback.remove_from_queue"),
          danger: true,
          onClick: () => player.removeMusic(items),
        }
      : null;

  if (items.some((item) => !itemTraits(item).inLibrary)) {
    for (const entry of [nextPlay, removeFromQueue]) if (entry) menu.push(entry);
    return trimSeparators(menu);
  }
  if (nextPlay) menu.push(nextPlay);
  if (registeredModal("AddMusicToSheetModal")) {
    menu.push({
      id: "add-to-sheet",
      label: t("playlist.add_to_sheet_menu"),
      onClick: () => showModal("AddMusicToSheetModal", { musicItems: items }),
    });
  }
  if (
    library &&
    sheetId &&
    sheetId !== PLAY_QUEUE_SHEET_ID &&
    sheetId !== RECENTLY_PLAYED_SHEET_ID &&
    sheetId !== DOWNLOADED_SHEET_ID
  ) {
    menu.push({
      id: "remove-from-sheet",
      label: t("playlist.remove_from_sheet"),
      danger: true,
      onClick: () => library.removeFromSheet(sheetId, items),
    });
  }
  const history = pageService("song-history");
  if (history && sheetId === RECENTLY_PLAYED_SHEET_ID) {
    menu.push({
      id: "remove-from-history",
      label: t("history.remove"),
      danger: true,
      onClick: () => history.removeRecentlyPlayed(items),
    });
  }
  if (removeFromQueue) menu.push(removeFromQueue);
  const files = pageService("song-files");
  if (files && library && items.every((item) => item.platform === LOCAL_PLATFORM)) {
    menu.push({
      id: "delete-file",
      label: t("local_music.delete_file"),
      danger: true,
      onClick: () =>
        showModal("ConfirmModal", {
          title: t("local_music.confirm_delete_title"),
          message:
            items.length === 1
              ? t("local_music.confirm_trash_message")
              : t("local_music.confirm_trash_batch_message", { count: items.length }),
          description: fileNames(items),
          confirmDanger: true,
          onConfirm: () => trashLocalSongs(items, files, library),
        }),
    });
  }
  return trimSeparators(menu);
};

/** The files a delete would remove, named for the confirmation: the first three, then "…". */
export function fileNames(items: readonly SongItem[]): string {
  const names = items.map((item) =>
    typeof item.localPath === "string" && item.localPath ? basename(item.localPath) : String(item.title ?? item.id),
  );
  return names.slice(0, 3).join("、") + (names.length > 3 ? "、…" : "");
}

// Moves the songs' files to the trash. Only the songs whose file went leave
// the library (done by the port), every sheet and the play queue; the others
// stay everywhere and are named in a warning. A request that failed as a
// whole is reported and rethrown, which keeps the confirmation open.
async function trashLocalSongs(items: SongItem[], files: LocalFilesPort, library: SongLibraryPort): Promise<void> {
  let outcome;
  try {
    outcome = await files.trashLocalFiles(items);
  } catch (error) {
    showToast(t("local_music.trash_error"), {
      type: "warn",
      description: error instanceof Error ? error.message : String(error),
    });
    throw error;
  }
  if (outcome.trashed.length > 0) {
    library.removeFromAllSheets(outcome.trashed);
    pageService("song-playback")?.removeMusic(outcome.trashed);
  }
  if (outcome.failed.length > 0) {
    const shown = outcome.failed
      .slice(0, 3)
      .map(({ item, reason }) => t("local_music.trash_failed_item", { title: item.title || item.id, reason }));
    if (outcome.failed.length > shown.length) shown.push("…");
    showToast(t("local_music.trash_failed", { count: outcome.failed.length }), {
      type: "warn",
      description: shown.join("\n"),
    });
  }
}

function trimSeparators(menu: ContextMenuItem[]): ContextMenuItem[] {
  while (menu.length > 0 && menu[menu.length - 1].type === "separator") menu.pop();
  return menu;
}

export const starredSheetMenu: ContextMenuBuilder = (context) => {
  const library = pageService("song-library");
  const sheet = context.sheetItem as { platform: string; id: string } | undefined;
  if (!library || !sheet) return [];
  return [{ id: "unstar", label: t("playlist.unstar"), danger: true, onClick: () => void library.unstarSheet(sheet) }];
};

export const localSheetMenu: ContextMenuBuilder = (context) => {
  const library = pageService("song-library");
  const sheetId = String(context.sheetId ?? "");
  const title = String(context.sheetTitle ?? "");
  const menu: ContextMenuItem[] = [];
  if (registeredModal("RenameSheetModal")) {
    menu.push({
      id: "rename",
      label: t("playlist.rename_sheet"),
      onClick: () => showModal("RenameSheetModal", { sheetId, currentTitle: title }),
    });
  }
  if (library) {
    menu.push({
      id: "delete",
      label: t("playlist.delete_sheet"),
      danger: true,
      onClick: () =>
        showModal("ConfirmModal", {
          title: t("playlist.delete_sheet"),
          message: `${t("playlist.delete_sheet")}: ${title}?`,
          confirmDanger: true,
          onConfirm: () => library.removeSheet(sheetId),
        }),
    });
  }
  return menu;
};
