// The play queue as a side panel: play, remove, context menu and clear.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { ListMusic, Trash2, X } from "lucide-react";
import { musicItemKey, type SlimMusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Drawer } from "@/shared/ui/drawer";
import { afterNextPaint } from "@/shared/ui/next-paint";
import { componentFromScript } from "@/shared/ui/script-component";
import { closeQueueDrawer, useCurrentMusic, usePlayQueue, useQueueDrawerOpen } from "./bar-model";

const queueList = componentFromScript(async () => (await import("./queue-list")).QueueList);

/** The list, fetched once the window's first frame is out; an empty area in the moment before. */
function QueueRows(props: { queue: SlimMusicItem[]; currentIndex: number }) {
  const QueueList = queueList.useLoaded();
  return QueueList ? <QueueList {...props} /> : null;
}

export function QueueDrawer() {
  const { t } = useTranslation();
  const player = usePageService("player");
  const open = useQueueDrawerOpen();
  const queue = usePlayQueue();
  const current = useCurrentMusic();
  const currentKey = current ? musicItemKey(current.platform, current.id) : null;
  const currentIndex = currentKey ? queue.findIndex((item) => musicItemKey(item.platform, item.id) === currentKey) : -1;
  useEffect(() => {
    afterNextPaint()
      .then(queueList.fetch)
      .catch((error: unknown) => console.warn("[queue] the list's script did not load:", error));
  }, []);
  return (
    <Drawer
      open={open}
      onClose={closeQueueDrawer}
      closable={false}
      showOverlay={false}
      closeOnClickOutside
      className="queue-drawer"
    >
      <div className="queue-drawer__header">
        <h2 className="queue-drawer__title">{t("playback.queue_title")}</h2>
        {queue.length > 0 ? (
          <span className="queue-drawer__count">{t("playback.queue_count", { count: queue.length })}</span>
        ) : null}
        <span className="queue-drawer__spacer" />
        {queue.length > 0 ? (
          <button type="button" className="queue-drawer__clear" onClick={() => player?.reset()}>
            <Trash2 aria-hidden />
            {t("playback.clear_queue")}
          </button>
        ) : null}
        <button
          type="button"
          className="queue-drawer__close"
          title={t("playback.close_queue")}
          aria-label={t("playback.close_queue")}
          onClick={closeQueueDrawer}
        >
          <X aria-hidden />
        </button>
      </div>
      {queue.length === 0 ? (
        <div className="queue-drawer__empty">
          <ListMusic className="queue-drawer__empty-icon" aria-hidden />
          <div className="queue-drawer__empty-title">{t("playback.queue_empty_title")}</div>
          <div className="queue-drawer__empty-desc">{t("playback.queue_empty_desc")}</div>
        </div>
      ) : (
        <QueueRows queue={queue as SlimMusicItem[]} currentIndex={currentIndex} />
      )}
    </Drawer>
  );
}
