// General settings: update check, close behaviour, language, search history
// length, hidden song-list columns and the web view's cache.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { settingDefault } from "@/shared/config/default-app-config";
import { i18nClient, useLangNames } from "@/shared/i18n/i18n-service";
import { globalContext } from "@/shared/infra/bridge";
import { formatBytes } from "@/shared/format";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, CheckboxGroup, Select } from "@/shared/ui/controls";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import { SettingRow } from "../setting-row";

const HIDEABLE_COLUMNS = [
  { value: "duration", labelKey: "settings.general.col_duration" },
  { value: "platform", labelKey: "settings.general.col_platform" },
] as const;

function CacheRow() {
  const { t } = useTranslation();
  const [size, setSize] = useState("--");
  useEffect(() => {
    let live = true;
    const system = systemUtilClient();
    system
      .getCacheSize()
      .then((bytes) => live && setSize(formatBytes(Number(bytes))))
      .catch(() => live && setSize(formatBytes(0)));
    return () => {
      live = false;
    };
  }, []);
  const clear = () => {
    systemUtilClient().clearCache();
    setSize(formatBytes(0));
  };
  return (
    <SettingsCardRow
      label={t("settings.general.cache_label")}
      description={t("settings.general.cache_desc")}
      control={
        <>
          <span className="p-setting__cache">{size}</span>
          <Button variant="secondary" size="sm" onClick={clear}>
            {t("settings.general.clear_cache")}
          </Button>
        </>
      }
    />
  );
}

export function GeneralSection() {
  const { t } = useTranslation();
  const [closeBehavior, setCloseBehavior] = useSetting("normal.closeBehavior");
  const [language, setLanguage] = useSetting("normal.language");
  const [hiddenColumns, setHiddenColumns] = useSetting("normal.musicListHideColumns");
  const languages = useLangNames();
  const minimizeKey = globalContext().platform === "win32" ? "settings.general.minimize_to_tray" : "app.minimize";

  const languageLabel = (code: string) => {
    const key = `settings.language_name.${code}`;
    const text = t(key);
    return text === key ? code : text;
  };

  return (
    <SettingsCard title={t("settings.section_name.general")} subtitle={t("settings.general.subtitle")}>
      {/* Nothing to check in a build that cannot update itself (the about page says so). */}
      <SettingRow settingKey="normal.checkUpdate" disabled={!globalContext().updateConfigured} />
      <SettingsCardRow
        label={t("settings.general.close_behavior_label")}
        description={t("settings.general.close_behavior_desc")}
        control={
          <Select
            value={closeBehavior}
            options={[
              { value: "exit_app", label: t("settings.general.exit_app") },
              { value: "minimize", label: t(minimizeKey) },
            ]}
            onChange={setCloseBehavior}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.general.language_label")}
        description={t("settings.general.language_desc")}
        control={
          <Select
            value={language}
            options={(languages.length > 0 ? languages : ["zh-CN"]).map((code) => ({
              value: code,
              label: languageLabel(code),
            }))}
            onChange={(code) => {
              setLanguage(code);
              void i18nClient().changeLanguage(code);
            }}
          />
        }
      />
      <SettingRow settingKey="normal.maxHistoryLength" />
      <SettingsCardRow
        label={t("settings.general.hide_columns_label")}
        description={t("settings.general.hide_columns_desc")}
        control={
          <CheckboxGroup
            value={Array.isArray(hiddenColumns) ? hiddenColumns : settingDefault("normal.musicListHideColumns")}
            options={HIDEABLE_COLUMNS.map((column) => ({ value: column.value, label: t(column.labelKey) }))}
            onChange={setHiddenColumns}
          />
        }
      />
      <CacheRow />
    </SettingsCard>
  );
}
