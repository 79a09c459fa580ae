// Playback settings and the radio preferences card.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { DOMESTIC_REGIONS, normalizeCountryCode, normalizeRadioMode } from "@/shared/config/radio-settings";
import { Select, type SelectOption } from "@/shared/ui/controls";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import {
  audioOutputs,
  outputDeviceChoices,
  outputSelectionSupported,
  shownOutputDevice,
  storedOutputDevice,
  type OutputDevice,
} from "../output-device";
import { SettingRow } from "../setting-row";

/** One choice of a radio directory's facet list ({value, label, count}). */
export interface RadioFacet {
  value: string;
  label: string;
  count: number;
}

/** The international directory's countries and languages, loaded on demand, with their labels. */
export type RadioFacetsLoader = () => Promise<{ countries: RadioFacet[]; languages: RadioFacet[] }>;

/** The labels of a stored country code or language that the loaded facets do not list. */
export interface RadioFacetLabels {
  country(code: string): string;
  language(value: string): string;
}

const PLAIN_LABELS: RadioFacetLabels = { country: (code) => code, language: (value) => value };

function OutputDeviceRows() {
  const { t } = useTranslation();
  const [stored, setStored] = useSetting("playMusic.audioOutputDevice");
  const supported = outputSelectionSupported();
  const [devices, setDevices] = useState<OutputDevice[]>([]);
  useEffect(() => {
    if (!supported) return;
    let live = true;
    navigator.mediaDevices
      .enumerateDevices()
      .then((list) => live && setDevices(audioOutputs(list)))
      .catch(() => live && setDevices([]));
    return () => {
      live = false;
    };
  }, [supported]);
  const choices = supported ? outputDeviceChoices(devices) : outputDeviceChoices([]);
  return (
    <>
      <SettingsCardRow
        label={t("settings.playback.output_device_label")}
        description={t(
          supported ? "settings.playback.output_device_desc" : "settings.playback.output_device_system_only",
        )}
        control={
          <Select
            disabled={!supported}
            value={supported ? shownOutputDevice(stored) : "default"}
            options={choices.map((choice) => ({
              value: choice.value,
              label: choice.labelKey ? t(choice.labelKey) : (choice.label ?? choice.value),
            }))}
            onChange={(value) => setStored(storedOutputDevice(value, devices))}
          />
        }
      />
      <SettingRow settingKey="playMusic.whenDeviceRemoved" disabled={!supported} />
    </>
  );
}

/** The facet choices after the empty one, with the stored value kept visible at the end. */
export function facetOptions(
  facets: readonly RadioFacet[],
  stored: string,
  storedLabel: string,
): SelectOption<string>[] {
  const options = facets.map((facet) => ({ value: facet.value, label: `${facet.label} (${facet.count})` }));
  if (stored && !facets.some((facet) => facet.value === stored)) options.push({ value: stored, label: storedLabel });
  return options;
}

function RadioCard({ loadFacets, labels }: { loadFacets?: RadioFacetsLoader; labels: RadioFacetLabels }) {
  const { t } = useTranslation();
  const [rawMode, setMode] = useSetting("radio.mode");
  const [rawRegion, setRegion] = useSetting("radio.domesticRegion");
  const [rawCountry, setCountry] = useSetting("radio.internationalCountryCode");
  const [rawLanguage, setLanguage] = useSetting("radio.internationalLanguage");
  const mode = normalizeRadioMode(rawMode);
  const region = (DOMESTIC_REGIONS as readonly string[]).includes(rawRegion) ? rawRegion : "";
  const country = normalizeCountryCode(rawCountry);
  const language = typeof rawLanguage === "string" ? rawLanguage : "";
  const [facets, setFacets] = useState<{ countries: RadioFacet[]; languages: RadioFacet[] }>({
    countries: [],
    languages: [],
  });

  useEffect(() => {
    if (mode !== "international" || !loadFacets) return;
    let live = true;
    loadFacets()
      .then((loaded) => live && setFacets(loaded))
      .catch(() => live && setFacets({ countries: [], languages: [] }));
    return () => {
      live = false;
    };
  }, [mode, loadFacets]);

  const countryOptions = useMemo(
    () => [
      { value: "", label: t("radio.all_countries") },
      ...facetOptions(facets.countries, country, labels.country(country)),
    ],
    [facets.countries, country, labels, t],
  );
  const languageOptions = useMemo(
    () => [
      { value: "", label: t("radio.all_languages") },
      ...facetOptions(facets.languages, language, labels.language(language)),
    ],
    [facets.languages, language, labels, t],
  );

  return (
    <SettingsCard title={t("settings.playback.radio_title")} subtitle={t("settings.playback.radio_subtitle")}>
      <SettingsCardRow
        label={t("settings.playback.radio_mode_label")}
        description={t("settings.playback.radio_mode_desc")}
        control={
          <Select
            value={mode}
            options={[
              { value: "domestic", label: t("radio.domestic_curated") },
              { value: "international", label: t("radio.global_directory") },
            ]}
            onChange={setMode}
          />
        }
      />
      {mode === "domestic" ? (
        <SettingsCardRow
          label={t("settings.playback.radio_domestic_region_label")}
          description={t("settings.playback.radio_domestic_region_desc")}
          control={
            <Select
              value={region}
              options={[
                { value: "", label: t("radio.all_domestic_regions") },
                ...DOMESTIC_REGIONS.map((name) => ({ value: name, label: name })),
              ]}
              onChange={setRegion}
            />
          }
        />
      ) : (
        <>
          <SettingRow settingKey="radio.bitrate" />
          <SettingsCardRow
            label={t("settings.playback.radio_country_label")}
            description={t("settings.playback.radio_country_desc")}
            control={<Select value={country} options={countryOptions} onChange={setCountry} />}
          />
          <SettingsCardRow
            label={t("settings.playback.radio_language_label")}
            description={t("settings.playback.radio_language_desc")}
            control={<Select value={language} options={languageOptions} onChange={setLanguage} />}
          />
        </>
      )}
    </SettingsCard>
  );
}

export function PlaybackSection({
  loadRadioFacets,
  radioLabels = PLAIN_LABELS,
}: {
  loadRadioFacets?: RadioFacetsLoader;
  radioLabels?: RadioFacetLabels;
}) {
  const { t } = useTranslation();
  // A stored radio mode other than the two choices is written back normalised.
  const [rawMode, setMode] = useSetting("radio.mode");
  useEffect(() => {
    if (rawMode !== normalizeRadioMode(rawMode)) setMode(normalizeRadioMode(rawMode));
  }, [rawMode, setMode]);

  return (
    <>
      <SettingsCard title={t("settings.section_name.playback")} subtitle={t("settings.playback.subtitle")}>
        <SettingRow settingKey="playMusic.defaultQuality" />
        <SettingRow settingKey="playMusic.whenQualityMissing" />
        <SettingRow settingKey="playMusic.clickMusicList" />
        <SettingRow settingKey="playMusic.playError" />
        <OutputDeviceRows />
        <SettingRow settingKey="playMusic.caseSensitiveInSearch" />
        <SettingRow settingKey="playMusic.autoMatchCover" />
      </SettingsCard>
      <RadioCard loadFacets={loadRadioFacets} labels={radioLabels} />
    </>
  );
}
