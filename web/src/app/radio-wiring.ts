// The main window's radio: the favourites and listening history over the
// window's key-value store (the favourites first take over the radio entries
// of the old music sheets), the two station directories and the stream lines
// they give, and the facets and labels of the settings' radio card.
import {
  RadioFavorites,
  RadioHistory,
  countryLabel,
  createRadioDirectories,
  createStationStreams,
  languageLabel,
  type RadioDirectories,
  type StationStreams,
} from "@/features/radio";
import type { RadioFacetLabels, RadioFacetsLoader } from "@/features/settings";
import { invokeCommand } from "@/shared/infra/bridge";
import { rendererLogger } from "@/shared/logger/renderer-logger";
import { pageService, providePageService, requirePageService } from "@/shared/services";
import { KvStore } from "@/shared/store/kv-store";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";

export interface MainWindowRadio {
  favorites: RadioFavorites;
  history: RadioHistory;
  directories: RadioDirectories;
  streams: StationStreams;
}

/**
 * The music service's origin, whose broadcast channels the domestic directory
 * lists: the account's configuration, which the host hands over. A build
 * without it offers the domestic directory's built-in table only.
 */
async function musicServiceOrigin(): Promise<string> {
  return (await invokeCommand("netease_client_config"))?.origin ?? "";
}

/** Builds the radio's lists and directories and offers them to the window's pages; reads nothing yet. */
export function composeRadio(): MainWindowRadio {
  const warn = (...args: unknown[]) => rendererLogger().warn(...args);
  const favorites = new RadioFavorites({ kv: KvStore, legacy: pageService("radio-legacy-favorites"), warn });
  const history = new RadioHistory({ kv: KvStore, warn });
  const directories = createRadioDirectories({
    kv: KvStore,
    storage: LocalJsonStorage,
    musicOrigin: musicServiceOrigin,
  });
  const streams = createStationStreams({
    "radio-domestic": async () => {
      const domestic = await directories.domestic();
      return { resolve: (station, signal) => domestic.resolveDomesticStreams(station.id, signal) };
    },
    "radio-browser": async () => {
      const world = await directories.world();
      return {
        resolve: (station, signal) => world.resolveRadioStreams(station.id, signal),
        invalidate: (station) => world.invalidateRadioStreams(station.id),
      };
    },
  });
  providePageService("radio-favorites", favorites);
  providePageService("radio-history", history);
  providePageService("radio-directories", directories);
  providePageService("radio-streams", streams);
  return { favorites, history, directories, streams };
}

/** The world directory's countries and languages with their Chinese labels. */
export const loadRadioFacets: RadioFacetsLoader = async () => {
  const facets = await (await requirePageService("radio-directories").world()).getFacets();
  return {
    countries: facets.countries.map((facet) => ({ ...facet, label: countryLabel(facet.value, facet.label) })),
    languages: facets.languages.map((facet) => ({ ...facet, label: languageLabel(facet.value) || facet.label })),
  };
};

export const radioFacetLabels: RadioFacetLabels = {
  country: (code) => (code ? countryLabel(code) : code),
  language: (value) => languageLabel(value) || value,
};
