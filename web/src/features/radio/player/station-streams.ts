// A station's stream lines from the directory it came from. Each directory's
// module is loaded on first use; the main player and the radio page share
// one resolver.
import type { PlayableStation } from "./stream-lines";
import type { StreamLine } from "./stream-race";

/** What one directory module offers for its stations. */
export interface DirectoryStreams {
  resolve(station: PlayableStation, signal?: AbortSignal): Promise<StreamLine[]>;
  /** Forgets cached lines of the station, so that the next resolve asks again. */
  invalidate?(station: PlayableStation): void;
}

export interface StationStreams {
  resolveStationStreams(station: PlayableStation, signal?: AbortSignal): Promise<StreamLine[]>;
  invalidateStationStreams(station: PlayableStation): void;
}

/** `directories` loads the module of each platform ("radio-domestic", "radio-browser"). */
export function createStationStreams(
  directories: Record<"radio-domestic" | "radio-browser", () => Promise<DirectoryStreams>>,
): StationStreams {
  const loaded = new Map<string, Promise<DirectoryStreams>>();
  const load = (platform: string): Promise<DirectoryStreams> | null => {
    if (platform !== "radio-domestic" && platform !== "radio-browser") return null;
    let module = loaded.get(platform);
    if (!module) {
      module = directories[platform]();
      loaded.set(platform, module);
      // A failed load is tried again next time.
      module.catch(() => loaded.delete(platform));
    }
    return module;
  };
  return {
    async resolveStationStreams(station, signal) {
      const module = load(station.platform);
      if (!module) throw new Error("未知电台来源");
      return (await module).resolve(station, signal);
    },
    invalidateStationStreams(station) {
      // Only the world directory caches lines; nothing is loaded just to forget.
      if (station.platform !== "radio-browser" || !loaded.has(station.platform)) return;
      void loaded.get(station.platform)?.then(
        (module) => module.invalidate?.(station),
        () => {},
      );
    },
  };
}
