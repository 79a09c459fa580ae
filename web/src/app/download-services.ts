// The main window's download client, offered as "download-client", and the
// per-song download port of the shared song widgets over it.
import type { RouteObject } from "react-router";
import { createElement } from "react";
import { DownloadManagerClient } from "@/features/downloads/client/download-client";
import { createDownloadHooks } from "@/features/downloads/hooks/download-hooks";
import { DownloadPage, type DownloadedSongs } from "@/features/downloads/pages/DownloadPage";
import { musicSheetClient, useCurrentMusicList } from "@/features/library/client/main-window";
import { DOWNLOADED_SHEET_ID } from "@/shared/music/records";
import { getService, pageService, providePageService } from "@/shared/services";
import type { DownloadState, SongDownloadPort } from "@/shared/ui/media";

export function provideDownloadServices(): void {
  const manager = getService("@infra/download-manager");
  if (!manager) return;
  const client = new DownloadManagerClient(manager);
  providePageService("download-client", client);
  client.setup().catch((error: unknown) => console.error("[downloadManager] setup failed:", error));

  const hooks = createDownloadHooks(client);
  const port: SongDownloadPort = {
    useDownloadState(item): DownloadState {
      const downloaded = hooks.useDownloadedInfo(item);
      const active = hooks.useActiveDownloadStatus(item);
      if (downloaded) return "completed";
      if (active === "error") return "error";
      return active ? "downloading" : "idle";
    },
    async download(items) {
      await client.addTasksBatch({ musicItems: items });
    },
    async retry(item) {
      client.retryByMusicItem(item);
    },
  };
  providePageService("song-download", port);
}

const downloadedSongs: DownloadedSongs = {
  open: () => musicSheetClient.openSheet(DOWNLOADED_SHEET_ID),
  useSongs: useCurrentMusicList as unknown as DownloadedSongs["useSongs"],
};

/** The downloads page's route, when this window has the download client. */
export function downloadRoute(path: string): RouteObject[] {
  return [
    {
      path,
      Component: () => {
        const client = pageService("download-client");
        return client ? createElement(DownloadPage, { client, downloadedSongs }) : null;
      },
    },
  ];
}
