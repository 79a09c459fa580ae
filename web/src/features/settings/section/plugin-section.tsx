// The plugin behaviour switches: automatic update at start and installing
// scripts whose version would otherwise be refused.
import { useTranslation } from "react-i18next";
import { SettingsCard } from "@/shared/ui/settings-card";
import { SettingRow } from "../setting-row";

export function PluginSection() {
  const { t } = useTranslation();
  return (
    <SettingsCard title={t("settings.section_name.plugin")} subtitle={t("settings.plugin.subtitle")}>
      <SettingRow settingKey="plugin.autoUpdatePlugin" />
      <SettingRow settingKey="plugin.notCheckPluginVersion" />
    </SettingsCard>
  );
}
