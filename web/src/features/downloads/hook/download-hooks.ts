// UI hooks over the main window's download client; each re-renders on its
// client event only.
import { useCallback, useSyncExternalStore } from "react";
import { musicItemKey } from "@/shared/music/records";
import type { DownloadManagerClient } from "../client/download-client";

type SongRef = { platform: string; id: string | number } | null | undefined;

export function createDownloadHooks(client: DownloadManagerClient) {
  return {
    useDownloadedInfo(song: SongRef) {
      const key = song ? musicItemKey(song.platform, String(song.id)) : null;
      const subscribe = useCallback((notify: () => void) => client.subscribeDownloadChange(notify), []);
      return useSyncExternalStore(subscribe, () => (key ? client.getDownloadedByKey(key) : null));
    },
    useDownloadTasks() {
      useSyncExternalStore(client.subscribeTaskListChange, client.getTaskListSnapshot);
      return client.getTasks();
    },
    useActiveDownloadStatus(song: SongRef) {
      const key = song ? musicItemKey(song.platform, String(song.id)) : null;
      const subscribe = useCallback((notify: () => void) => client.subscribeActiveTaskChange(notify), []);
      return useSyncExternalStore(subscribe, () => (key ? (client.getActiveTaskStatus(key)?.status ?? null) : null));
    },
    useDownloadProgress(taskId: string) {
      useSyncExternalStore(client.subscribeTaskListChange, client.getTaskListSnapshot);
      return client.getProgress(taskId);
    },
  };
}
