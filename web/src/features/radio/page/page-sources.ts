// What the explorer page calls: the two directories, favourites, history and
// the page's own stream player, as one in-page service ("radio-page") that
// the main window's composition provides.
import { useRequiredPageService } from "@/shared/services";
import type { RadioDirectoryPage, RadioFilters, RadioQueryOptions } from "../directory/radio-browser";
import type { RadioMode, RadioStation } from "../model/station";

export type { RadioMode };
export type PageStation = RadioStation;
export type DirectoryFilters = RadioFilters;

export type RadioFailureReason = "timeout" | "unavailable" | "unreadable" | "network" | "lookup";

export interface PlaybackView<S> {
  state: "idle" | "buffering" | "playing" | "paused" | "error";
  failure?: RadioFailureReason;
  station: S | null;
  volume: number;
}

export interface RadioPageSources<S extends PageStation = PageStation> {
  getExploreStations(filters: RadioFilters, options: RadioQueryOptions): Promise<RadioDirectoryPage>;
  searchStations(filters: RadioFilters, offset: number, options: RadioQueryOptions): Promise<RadioDirectoryPage>;
  countryLabel(code: string, name?: string): string;
  languageLabel(text: string): string;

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

declare module "@/shared/services" {
  interface PageServiceMap {
    "radio-page": RadioPageSources;
  }
}

export function usePageSources(): RadioPageSources {
  return useRequiredPageService("radio-page");
}

export const platformOf = (mode: RadioMode) => (mode === "domestic" ? "radio-domestic" : "radio-browser");
