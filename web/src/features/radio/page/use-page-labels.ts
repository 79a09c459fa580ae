// The page's labels: where a station is (its country or province, and its
// language), the chips of the mode (genre families or domestic categories)
// and the heading of a chip's list.
import { useTranslation } from "react-i18next";
import { GENRE_FAMILIES } from "../scene/placement";
import type { PageStation, RadioMode, RadioPageSources } from "./page-sources";

/** The chip of every genre or category. */
export const ALL = "all";

export interface LabelInput {
  sources: RadioPageSources;
  mode: RadioMode;
  genre: string;
  category: string;
  region: string;
  countryCode: string;
}

export function usePageLabels({ sources, mode, genre, category, region, countryCode }: LabelInput) {
  const { t } = useTranslation();
  const placeOf = (station: PageStation) => {
    const facts = station.radioBrowser;
    const place =
      station.platform === "radio-browser"
        ? facts.countryCode || facts.country
          ? sources.countryLabel(facts.countryCode, facts.country)
          : ""
        : station.artist;
    const parts = [place, facts.language ? sources.languageLabel(facts.language) : ""].filter(Boolean);
    return parts.length ? parts.join(" · ") : t("radio.title");
  };
  const chips =
    mode === "international"
      ? [
          { key: ALL, label: t("radio.all_genres") },
          ...GENRE_FAMILIES.map((entry) => ({ key: entry.tag, label: entry.family })),
        ]
      : sources.domesticCategories.map((key) => ({
          key,
          label: key === ALL ? t("radio.all_genres") : t(`radio.category_${key}`),
        }));
  const activeChip = mode === "international" ? genre : category;
  const chipLabel = chips.find((chip) => chip.key === activeChip)?.label ?? "";
  const scope =
    mode === "domestic"
      ? category === "network"
        ? ""
        : region || t("radio.all_domestic_regions")
      : countryCode
        ? sources.countryLabel(countryCode)
        : t("radio.worldwide");
  const categoryHeading = scope ? `${chipLabel} · ${scope}` : chipLabel;
  return { placeOf, chips, activeChip, categoryHeading };
}
