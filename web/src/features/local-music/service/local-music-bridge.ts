// "@infra/local-music": the page's one local music library, put on the window
// with the library's objects (after the music-sheet and media-meta ones).
import { settingOf } from "@/shared/config/default-app-config";
import { invokeCommand } from "@/shared/infra/bridge";
import { JsonFileStore } from "@/shared/store/json-file-store";
import { userDataPath } from "@/shared/store/file-routines";
import { putService } from "@/shared/services";
import { LocalMusicLibrary } from "../library/local-music-library";
import { defaultLocalMusicFile, type LocalMusicFile, type LocalMusicService } from "../model/types";

export const LOCAL_MUSIC_FILE = "qirvo-player-data/local-music.json";

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/local-music": LocalMusicService;
  }
  interface PageServiceMap {
    /** "@infra/local-music" as it is. */
    "local-music": LocalMusicService;
  }
}

export interface LocalMusicWiring {
  /** The downloaded song saved at `path` (media metadata), or null. */
  downloadAt(path: string): Promise<{ platform: string; musicId: string } | null>;
  /** The current settings object. */
  readSettings(): Promise<Record<string, unknown>>;
}

export function installLocalMusicBridge(wiring: LocalMusicWiring): void {
  const library = new LocalMusicLibrary({
    document: new JsonFileStore<LocalMusicFile>(() => userDataPath(LOCAL_MUSIC_FILE), defaultLocalMusicFile),
    invoke: invokeCommand,
    downloadAt: (path) => wiring.downloadAt(path),
    async readExcludedPaths() {
      const value: unknown = settingOf(await wiring.readSettings(), "localMusic.excludedPaths");
      return Array.isArray(value) ? (value as string[]) : [];
    },
  });
  putService("@infra/local-music", library);
}
