// The settings page as this window composes it: the sections of the settings
// feature and those other features offer, under their tabs.
import { AboutSettingsSection } from "@/features/app-update";
import { BackupSettingsSection } from "@/features/backup";
import { DownloadSettingsSection } from "@/features/downloads";
import { LyricSettingsSection } from "@/features/lyrics";
import {
  CustomizeSection,
  GeneralSection,
  NetworkSection,
  PlaybackSection,
  PluginSection,
  SettingsPage,
  type SettingsSections,
} from "@/features/settings";
import { ShortcutsSection } from "@/features/shortcuts";
import { STARTUP_PAGES } from "./routes";
import { loadRadioFacets, radioFacetLabels } from "./radio-wiring";

const sections: SettingsSections = {
  general: GeneralSection,
  playback: () => <PlaybackSection loadRadioFacets={loadRadioFacets} radioLabels={radioFacetLabels} />,
  download: DownloadSettingsSection,
  lyrics: LyricSettingsSection,
  plugins: PluginSection,
  shortcuts: ShortcutsSection,
  network: NetworkSection,
  customize: () => <CustomizeSection startupPages={STARTUP_PAGES} />,
  backup: BackupSettingsSection,
  about: () => <AboutSettingsSection />,
};

export function SettingsRoute() {
  return <SettingsPage sections={sections} />;
}
