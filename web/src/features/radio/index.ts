// What the radio feature offers the window's composition and its pages.
import "./model/services";

export * from "./model/station";
export { createRadioListStore, type RadioKv, type RadioListStore } from "./model/list-store";
export {
  RadioFavorites,
  moveLegacyRadioFavorites,
  MISSING_STATION_DETAILS,
  type LegacyRadioSource,
} from "./model/favorites";
export { RadioHistory, RADIO_HISTORY_LIMIT } from "./model/history";
export { useIsRadioFavorite, useRadioFavorites, useRadioHistory } from "./model/hooks";
export { createRadioDirectories, type RadioDirectories } from "./directory/directories";
export { countryLabel, languageLabel } from "./directory/labels";
export { serializePageCache } from "./directory/page-cache";
export type {
  RadioBrowserDirectory,
  RadioDirectoryPage,
  RadioFacet,
  RadioFacets,
  RadioFilters,
  RadioQueryOptions,
} from "./directory/radio-browser";
export {
  CURATED_DOMESTIC_STATIONS,
  DOMESTIC_CATEGORY_IDS,
  DOMESTIC_CATEGORY_KEYS,
  DOMESTIC_REGIONS,
  curatedDomesticStations,
  curatedDomesticStreams,
  filterDomesticStations,
  makeDomesticStation,
  mergeDomesticStations,
  normalizeDomesticRegion,
  parseChannelList,
  parseCurrentInfo,
  qingtingLines,
  remoteCategoryId,
  shouldLoadDomesticRemote,
  type DomesticCategory,
  type DomesticCategoryKey,
} from "./domestic/catalogue";
export type { DomesticDirectory } from "./domestic/remote";
export { isQingtingUrl } from "./model/hosts";
export {
  MAX_RADIO_RESPONSE_BYTES,
  RadioHttpError,
  canCache,
  requestRadioJson,
  type RadioJsonOptions,
  type RadioJsonResponse,
} from "./net/radio-request";
export {
  RadioPlayer,
  radioPlaybackAtom,
  radioStationAtom,
  radioVolumeAtom,
  type RadioPlaybackState,
  type RadioPlaybackStatus,
  type RadioPlayerDeps,
} from "./player/radio-player";
export { createStationStreams, type DirectoryStreams, type StationStreams } from "./player/station-streams";
export type { PlayableStation } from "./player/stream-lines";
export { RadioFailure, type RadioFailureReason, type StreamLine } from "./player/stream-race";
export type { RadioPageSources } from "./page/page-sources";
/** The explorer page, loaded with its own script and style sheet when its route opens. */
export const loadRadioPage = async () => (await import("./page/radio-page")).RadioPage;
