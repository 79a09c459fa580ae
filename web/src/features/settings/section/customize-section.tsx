// Brand name, start page and hidden sidebar entries.
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { CheckboxGroup, Select } from "@/shared/ui/controls";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import { SettingRow } from "../setting-row";

/** One choice of `customize.startupPage`; the first counts for unknown values. */
export interface StartupPageChoice {
  value: string;
  labelKey: string;
}

const HIDEABLE_NAV_ITEMS = [
  { value: "netease-recommend", labelKey: "settings.customize.hide_netease" },
  { value: "radio", labelKey: "settings.customize.hide_radio" },
] as const;

type HideableNavItem = (typeof HIDEABLE_NAV_ITEMS)[number]["value"];

/** Only the two hideable entries survive a write. */
export function hideableNavItems(list: readonly string[]): HideableNavItem[] {
  return list.filter((item): item is HideableNavItem => HIDEABLE_NAV_ITEMS.some((entry) => entry.value === item));
}

export function CustomizeSection({ startupPages }: { startupPages: readonly StartupPageChoice[] }) {
  const { t } = useTranslation();
  const [startupPage, setStartupPage] = useSetting("customize.startupPage");
  const [hidden, setHidden] = useSetting("customize.hiddenNavItems");
  const fallback = startupPages[0]?.value ?? "";
  const shownPage = startupPages.some((page) => page.value === startupPage) ? startupPage : fallback;
  return (
    <SettingsCard title={t("settings.section_name.customize")} subtitle={t("settings.customize.subtitle")}>
      <SettingRow settingKey="customize.brandName" />
      <SettingsCardRow
        label={t("settings.customize.startup_page_label")}
        description={t("settings.customize.startup_page_desc")}
        control={
          <Select
            value={shownPage}
            options={startupPages.map((page) => ({ value: page.value, label: t(page.labelKey) }))}
            onChange={(value) => setStartupPage(startupPages.some((page) => page.value === value) ? value : fallback)}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.customize.hidden_nav_label")}
        description={t("settings.customize.hidden_nav_desc")}
        control={
          <CheckboxGroup
            value={hideableNavItems(Array.isArray(hidden) ? hidden : [])}
            options={HIDEABLE_NAV_ITEMS.map((item) => ({ value: item.value, label: t(item.labelKey) }))}
            onChange={(next) => setHidden(hideableNavItems(next))}
          />
        }
      />
    </SettingsCard>
  );
}
