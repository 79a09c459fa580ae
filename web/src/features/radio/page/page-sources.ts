// What the explorer page calls: the two directories, favourites, history and
// the page's own stream player. The page takes them as one object so that its
// behaviour (tuning, keys, lists) is exercised with stand-ins in tests.
import { createContext, useContext } from "react";
import type { SceneStation } from "../scene/placement";

export type RadioMode = "domestic" | "international";

/** The station record the page shows; a directory station satisfies it. */
export interface PageStation extends SceneStation {
  album: string;
  radioBrowser: SceneStation["radioBrowser"] & {
    country: string;
    language: string;
    codec: string;
    bitrate: number;
  };
}

export interface DirectoryFilters {
  query?: string;
  countryCode?: string;
  language?: string;
  tag?: string;
  bitrateMin?: number;
  bitrateMax?: number;
}

export interface DirectoryPage<S> {
  data: S[];
  nextOffset: number | null;
  cachedAt?: number;
  refreshFailed?: boolean;
}

export interface DirectoryOptions<S> {
  force?: boolean;
  onCached?: (page: DirectoryPage<S>) => void;
}

export type RadioFailureReason = "timeout" | "unavailable" | "unreadable" | "network" | "lookup";

export interface PlaybackView<S> {
  state: "idle" | "buffering" | "playing" | "paused" | "error";
  failure?: RadioFailureReason;
  station: S | null;
  volume: number;
}

export interface RadioPageSources<S extends PageStation = PageStation> {
  getExploreStations(filters: DirectoryFilters, options: DirectoryOptions<S>): Promise<DirectoryPage<S>>;
  searchStations(filters: DirectoryFilters, offset: number, options: DirectoryOptions<S>): Promise<DirectoryPage<S>>;
  countryLabel(code: string, name?: string): string;
  languageLabel(text: string): string;
  /** The bitrate bounds of a `radio.bitrate` key ("all" for a key outside the table). */
  bitrateBounds(key: unknown): { min?: number; max?: number };

  /** The domestic category keys in the chip order, "all" first and "network" last. */
  domesticCategories: readonly string[];
  loadDomesticDirectory(category: string, signal: AbortSignal): Promise<S[]>;
  curatedDomesticStations(category: string): S[];
  filterDomesticStations(stations: readonly S[], region: string, query: string): S[];
  shouldLoadDomesticRemote(region: string, category: string): boolean;

  useFavorites(platform: string): S[];
  toggleFavorite(station: S): Promise<void>;
  removeFavorite(station: S): Promise<void>;
  useHistory(platform: string): S[];
  removeHistory(station: S): Promise<void>;
  clearHistory(platform: string): Promise<void>;

  usePlayback(): PlaybackView<S>;
  play(station: S): Promise<boolean>;
  togglePlayPause(): void;
  stop(): void;
  setVolume(volume: number): void;
}

export const RadioPageSourcesContext = createContext<RadioPageSources | null>(null);

export function usePageSources(): RadioPageSources {
  const sources = useContext(RadioPageSourcesContext);
  if (!sources) throw new Error("the radio page's sources are not provided");
  return sources;
}

export const platformOf = (mode: RadioMode) => (mode === "domestic" ? "radio-domestic" : "radio-browser");
