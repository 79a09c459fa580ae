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
