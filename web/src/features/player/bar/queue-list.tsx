// The play queue's rows: a virtualised list, in a script of its own that
// the queue panel fetches once the window's first frame is out.
import { memo, type KeyboardEvent } from "react";
import { Virtuoso } from "react-virtuoso";
import { useTranslation } from "react-i18next";
import { Play, X } from "lucide-react";
import { itemTraits, PLAY_QUEUE_SHEET_ID, type SlimMusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { cx } from "@/shared/ui/cx";
import { showContextMenu } from "@/shared/ui/overlays";
import { songRowKey } from "@/shared/ui/song-table";
import type { SongItem } from "@/shared/ui/song-ports";

const QUEUE_ROW_HEIGHT = 48;

const QueueRow = memo(function QueueRow({
  item,
  index,
  current,
}: {
  item: SlimMusicItem;
  index: number;
  current: boolean;
}) {
  const { t } = useTranslation();
  const player = usePageService("player");
  const { live, inLibrary } = itemTraits(item);
  const title = item.title || t("media.unknown_title");
  const play = () => void player?.playIndex(index);
  const remove = () => void player?.removeMusic(item);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      play();
    } else if (event.key === "Delete" || event.key === "Backspace") {
      event.preventDefault();
      remove();
    }
  };
  return (
    <div
      role="option"
      tabIndex={0}
      aria-selected={current}
      aria-label={t("playback.play_item", { title })}
      className={cx("queue-row", current && "is-active")}
      style={{ height: QUEUE_ROW_HEIGHT }}
      onDoubleClick={play}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => {
        event.preventDefault();
        if (!inLibrary) return;
        showContextMenu(
          "MusicItemMenu",
          { x: event.clientX, y: event.clientY },
          { musicItems: item as unknown as SongItem, sheetId: PLAY_QUEUE_SHEET_ID },
        );
      }}
    >
      <span className="queue-row__lead">
        {current ? (
          <>
            <span className="queue-row__bar" />
            <span className="queue-row__eq" aria-hidden>
              <i />
              <i />
              <i />
            </span>
          </>
        ) : (
          <>
            <span className="queue-row__index">{index + 1}</span>
            <Play className="queue-row__play" aria-hidden fill="currentColor" />
          </>
        )}
      </span>
      <span className="queue-row__text">
        <span className="queue-row__title">{title}</span>
        <span className="queue-row__artist">{item.artist || t("media.unknown_artist")}</span>
      </span>
      <span className="queue-row__source">{live ? t("radio.live") : item.platform}</span>
      <button
        type="button"
        className="queue-row__remove"
        title={t("playback.remove_from_queue")}
        aria-label={t("playback.remove_item", { title })}
        onClick={(event) => {
          event.stopPropagation();
          remove();
        }}
        onDoubleClick={(event) => event.stopPropagation()}
      >
        <X aria-hidden />
      </button>
    </div>
  );
});

export function QueueList({ queue, currentIndex }: { queue: SlimMusicItem[]; currentIndex: number }) {
  const { t } = useTranslation();
  return (
    <Virtuoso
      className="queue-drawer__list"
      role="listbox"
      aria-label={t("playback.queue_list_label")}
      data={queue}
      fixedItemHeight={QUEUE_ROW_HEIGHT}
      initialTopMostItemIndex={currentIndex >= 0 ? { index: currentIndex, align: "center" } : 0}
      computeItemKey={(index, item) => songRowKey(item, index, true)}
      itemContent={(index, item) => <QueueRow item={item} index={index} current={index === currentIndex} />}
    />
  );
}
