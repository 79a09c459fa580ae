// The settings page as this window composes it: the sections of the settings
// feature and those other features offer, under their tabs.
import { BackupSettingsSection } from "@/features/backup/settings/BackupSettingsSection";
import { DownloadSettingsSection } from "@/features/downloads/settings/DownloadSettingsSection";
import { LyricSettingsSection } from "@/features/lyrics/settings/lyric-settings-section";
import { CustomizeSection } from "@/features/settings/sections/CustomizeSection";
import { GeneralSection } from "@/features/settings/sections/GeneralSection";
import { NetworkSection } from "@/features/settings/sections/NetworkSection";
import { PlaybackSection } from "@/features/settings/sections/PlaybackSection";
import { SettingsPage, type SettingsSections } from "@/features/settings/SettingsPage";
import { ShortcutsSection } from "@/features/shortcuts/ShortcutsSection";
import { STARTUP_PAGES } from "./routes";

const sections: SettingsSections = {
  general: GeneralSection,
  playback: () => <PlaybackSection />,
  download: DownloadSettingsSection,
  lyrics: LyricSettingsSection,
  shortcuts: ShortcutsSection,
  network: NetworkSection,
  customize: () => <CustomizeSection startupPages={STARTUP_PAGES} />,
  backup: BackupSettingsSection,
};

export function SettingsRoute() {
  return <SettingsPage sections={sections} />;
}
