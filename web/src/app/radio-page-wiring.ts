// The radio explorer page's sources over the main window's radio: the two
// directories, the lists, and one radio player of its own, built when the
// page first plays.
import { useAtomValue } from "jotai";
import {
  DOMESTIC_CATEGORY_KEYS,
  curatedDomesticStations,
  countryLabel,
  filterDomesticStations,
  isQingtingUrl,
  languageLabel,
  radioPlaybackAtom,
  radioStationAtom,
  radioVolumeAtom,
  shouldLoadDomesticRemote,
  useRadioFavorites,
  useRadioHistory,
  type DomesticCategoryKey,
  type RadioPageSources,
  type RadioPlatform,
  type RadioPlayer,
  type RadioStation,
} from "@/features/radio";
import type { MainAudio, PlayerService } from "@/features/player";
import { providePageService } from "@/shared/services";
import { createRadioPlayer } from "./radio-player-wiring";
import type { MainWindowRadio } from "./radio-wiring";

export function provideRadioPage(
  radioLists: MainWindowRadio,
  forwarder: MainAudio["forwarder"],
  player: PlayerService,
): void {
  const { favorites, history, directories, streams } = radioLists;
  let radio: RadioPlayer | null = null;
  const radioPlayer = () =>
    (radio ??= createRadioPlayer(player, forwarder, streams, {
      addToHistory: (station) => void history.addRadioHistory(station),
      isQingtingUrl,
    }));
  const sources: RadioPageSources = {
    getExploreStations: async (filters, options) => (await directories.world()).getExploreStations(filters, options),
    searchStations: async (filters, offset, options) =>
      (await directories.world()).searchStations(filters, offset, options),
    countryLabel,
    languageLabel,
    domesticCategories: DOMESTIC_CATEGORY_KEYS,
    loadDomesticDirectory: async (category, signal) =>
      (await directories.domestic()).loadDomesticDirectory(category as DomesticCategoryKey, signal),
    curatedDomesticStations: (category) => curatedDomesticStations(category as DomesticCategoryKey),
    filterDomesticStations: (stations, region, query) => filterDomesticStations(stations, region, query),
    shouldLoadDomesticRemote,
    useFavorites: (platform) => useRadioFavorites(favorites, platform as RadioPlatform),
    toggleFavorite: (station) => favorites.toggleRadioFavorite(station),
    removeFavorite: (station) => favorites.removeRadioFavorite(station),
    useHistory: (platform) => useRadioHistory(history, platform as RadioPlatform),
    removeHistory: (station) => history.removeRadioHistory(station),
    clearHistory: (platform) => history.clearRadioHistory(platform as RadioPlatform),
    usePlayback: () => ({
      ...useAtomValue(radioPlaybackAtom),
      station: useAtomValue(radioStationAtom) as RadioStation | null,
      volume: useAtomValue(radioVolumeAtom),
    }),
    play: (station) => radioPlayer().play(station),
    togglePlayPause: () => radio?.togglePlayPause(),
    stop: () => radio?.stop(),
    setVolume: (volume) => radioPlayer().setVolume(volume),
  };
  providePageService("radio-page", sources);
}
