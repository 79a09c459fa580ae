// The settings page: a tab bar over one section at a time. Sections that
// other features own arrive from the wiring; a tab without one shows an empty
// section. The page keeps nothing between visits: it opens on "general".
import { useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { TabBar } from "@/shared/ui/controls";
import "./settings.css";

export const SETTINGS_TABS = [
  { key: "general", labelKey: "settings.section_name.general" },
  { key: "playback", labelKey: "settings.section_name.playback" },
  { key: "download", labelKey: "settings.section_name.download" },
  { key: "lyrics", labelKey: "settings.section_name.lyric" },
  { key: "plugins", labelKey: "settings.section_name.plugin" },
  { key: "shortcuts", labelKey: "settings.section_name.shortcut" },
  { key: "network", labelKey: "settings.section_name.network" },
  { key: "customize", labelKey: "settings.section_name.customize" },
  { key: "backup", labelKey: "settings.section_name.backup" },
  { key: "about", labelKey: "common.about" },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]["key"];

export type SettingsSections = Partial<Record<SettingsTab, ComponentType>>;

export function SettingsPage({ sections }: { sections: SettingsSections }) {
  const { t } = useTranslation();
  const [active, setActive] = useState<SettingsTab>("general");
  const Section = sections[active];
  return (
    <div className="p-setting">
      <header className="p-setting__header">
        <h1 className="p-setting__title">{t("settings.title")}</h1>
        <TabBar
          mode="wrap"
          items={SETTINGS_TABS.map((tab) => ({ key: tab.key, label: t(tab.labelKey) }))}
          activeKey={active}
          onChange={(key) => setActive(key as SettingsTab)}
        />
      </header>
      {/* One body per tab: each tab opens at its top. */}
      <div key={active} className="p-setting__body" data-section={active}>
        {Section ? <Section /> : null}
      </div>
    </div>
  );
}
