// The main window's download client, offered as "download-client", and the
// per-song download port of the shared song widgets over it.
import type { RouteObject } from "react-router";
import { createElement } from "react";
import {
  DownloadManagerClient,
  createDownloadHooks,
  loadDownloadPage,
  type DownloadedSongs,
} from "@/features/downloads";
import type { MainWindowSheets } from "@/features/library";
import { DOWNLOADED_SHEET_ID } from "@/shared/music/records";
import { getService, providePageService, usePageService } from "@/shared/services";
import type { DownloadState, SongDownloadPort } from "@/shared/ui/media";
import { laterPart } from "./later-parts";

/** Builds and offers the download client; null when this window has no download manager. */
export function provideDownloadServices(sheets: MainWindowSheets): DownloadManagerClient | null {
  const manager = getService("@infra/download-manager");
  if (!manager) return null;
  const client = new DownloadManagerClient(manager);
  providePageService("download-client", client);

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
  const downloadedSongs: DownloadedSongs = {
    open: () => sheets.client.openSheet(DOWNLOADED_SHEET_ID),
    useSongs: sheets.useCurrentMusicList as unknown as DownloadedSongs["useSongs"],
  };
  providePageService("downloaded-songs", downloadedSongs);
  return client;
}

/** The downloads page's route (its script fetched after start), when this window has the download client. */
export function downloadRoute(path: string): RouteObject[] {
  const load = laterPart(loadDownloadPage);
  return [
    {
      path,
      lazy: async () => {
        const DownloadPage = await load();
        return {
          Component: () => {
            const client = usePageService("download-client");
            const downloadedSongs = usePageService("downloaded-songs");
            return client && downloadedSongs ? createElement(DownloadPage, { client, downloadedSongs }) : null;
          },
        };
      },
    },
  ];
}

declare module "@/shared/services" {
  interface PageServiceMap {
    /** The downloaded sheet as the downloads page lists it. */
    "downloaded-songs": DownloadedSongs;
  }
}
