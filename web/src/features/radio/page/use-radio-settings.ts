// The page's settings: the mode with its platform, the domestic region and
// the directory filters that the country, language and bitrate settings make.
import { useMemo } from "react";
import { useSetting } from "@/shared/config/config-client";
import { normalizeCountryCode, normalizeRadioMode, RADIO_BITRATE_FILTERS } from "../model/station";
import { platformOf, type DirectoryFilters } from "./page-sources";

export function useRadioSettings() {
  const [rawMode] = useSetting("radio.mode");
  const [region] = useSetting("radio.domesticRegion");
  const [bitrate] = useSetting("radio.bitrate");
  const [country] = useSetting("radio.internationalCountryCode");
  const [language] = useSetting("radio.internationalLanguage");
  const mode = normalizeRadioMode(rawMode);
  const platform = platformOf(mode);
  const countryCode = normalizeCountryCode(country);

  const bounds = RADIO_BITRATE_FILTERS.find((filter) => filter.key === bitrate) ?? RADIO_BITRATE_FILTERS[0]!;
  const filters = useMemo<DirectoryFilters>(
    () => ({
      ...(countryCode ? { countryCode } : {}),
      ...(language ? { language } : {}),
      ...(bounds.min !== undefined ? { bitrateMin: bounds.min } : {}),
      ...(bounds.max !== undefined ? { bitrateMax: bounds.max } : {}),
    }),
    [countryCode, language, bounds.min, bounds.max],
  );
  return { mode, platform, region, countryCode, filters };
}
