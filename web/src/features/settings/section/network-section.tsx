// The network proxy. The native side reads it at start, so changes apply
// after a restart; the password is sealed by the settings store.
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { systemUtilClient } from "@/shared/system/clients";
import { Button } from "@/shared/ui/controls";
import { SettingsCard } from "@/shared/ui/settings-card";
import { SettingRow } from "../setting-row";

const PROXY_FIELDS = [
  "network.proxy.host",
  "network.proxy.port",
  "network.proxy.username",
  "network.proxy.password",
] as const;

export function NetworkSection() {
  const { t } = useTranslation();
  const [enabled] = useSetting("network.proxy.enabled");
  const off = enabled !== true;
  return (
    <SettingsCard
      title={t("settings.section_name.network")}
      subtitle={t("settings.network.subtitle")}
      action={
        <Button variant="secondary" size="sm" onClick={() => systemUtilClient().restartApp()}>
          {t("settings.network.restart")}
        </Button>
      }
    >
      <SettingRow settingKey="network.proxy.enabled" />
      {PROXY_FIELDS.map((key) => (
        <SettingRow key={key} settingKey={key} disabled={off} />
      ))}
    </SettingsCard>
  );
}
