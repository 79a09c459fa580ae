// Pieces the library pages share: the song table's status column, the row
// menu and the player calls.
import type { MouseEvent as ReactMouseEvent } from "react";
import type { MusicItem } from "@/shared/music/records";
import { pageService } from "@/shared/services";
import { showContextMenu } from "@/shared/ui/overlays";
import type { SongRowEvent } from "@/shared/ui/song-table";
import "./library-pages.css";

export { songStatusColumn as songStatus } from "@/shared/ui/sheet-parts";

export function openSongMenu(sheetId?: string) {
  return (row: SongRowEvent, event: ReactMouseEvent) =>
    showContextMenu(
      "MusicItemMenu",
      { x: event.clientX, y: event.clientY },
      { musicItems: row.selectedItems.length > 0 ? row.selectedItems : [row.item], sheetId },
    );
}

export function playAll(items: MusicItem[], options: { startItem?: MusicItem; fromSheetId?: string } = {}): void {
  if (items.length === 0 && !options.fromSheetId) return;
  void pageService("player")?.playMusicWithReplaceQueue(items, options);
}

export function playOne(item: MusicItem): void {
  void pageService("player")?.playMusic(item);
}
