// The network proxy. The native side reads it at start, so changes apply
// after a restart; the password is sealed by the settings store.
import { useTranslation } from "react-i18next";
import { useAppConfig } from "@/shared/config/config-client";
import { useConfigTextField } from "@/shared/config/use-config-text-field";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, Input, Toggle } from "@/shared/ui/controls";
import { SettingsCard, SettingsRow } from "@/shared/ui/settings-card";

function ProxyField({ settingKey, name, placeholder, disabled, masked }: { settingKey: string; name: string; placeholder: string; disabled: boolean; masked?: boolean }) {
  const { t } = useTranslation();
  const field = useConfigTextField(settingKey);
  return (
    <SettingsRow
      label={t(`settings.network.${name}_label`)}
      description={t(`settings.network.${name}_desc`)}
      control={
        <Input
          type={masked ? "password" : "text"}
          autoComplete="off"
          spellCheck={false}
          data-setting={settingKey}
          placeholder={placeholder}
          disabled={disabled}
          value={field.value}
          onChange={(event) => field.onChange(event.target.value)}
          onFocus={field.onFocus}
          onBlur={field.onBlur}
        />
      }
    />
  );
}

export function NetworkSection() {
  const { t } = useTranslation();
  const [enabled, setEnabled] = useAppConfig<boolean>("network.proxy.enabled");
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
      <SettingsRow
        label={t("settings.network.enable_proxy_label")}
        description={t("settings.network.enable_proxy_desc")}
        control={<Toggle checked={!off} onChange={setEnabled} />}
      />
      <ProxyField settingKey="network.proxy.host" name="host" placeholder="127.0.0.1" disabled={off} />
      <ProxyField settingKey="network.proxy.port" name="port" placeholder="7890" disabled={off} />
      <ProxyField settingKey="network.proxy.username" name="username" placeholder={t("settings.network.username_placeholder")} disabled={off} />
      <ProxyField settingKey="network.proxy.password" name="password" placeholder={t("settings.network.password_placeholder")} disabled={off} masked />
    </SettingsCard>
  );
}
