// Two per-source settings dialogs registered by name: the user's variables
// for a source, and the source that resolves a source's songs instead.
import { useAtomValue } from "jotai";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useRequiredPageService } from "@/shared/services";
import { Button, Input, RadioGroup } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import { showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";
import { pluginMetaAtom, pluginViews } from "../client/plugin-client";
import type { PluginDelegate } from "../model/types";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    PluginUserVariableModal: ModalPropsOf<typeof PluginUserVariableModal>;
    PluginSourceRedirectModal: ModalPropsOf<typeof PluginSourceRedirectModal>;
  }
}

export function PluginUserVariableModal({ close, plugin }: RegisteredModalProps<{ plugin: PluginDelegate }>) {
  const { t } = useTranslation();
  const client = useRequiredPageService("plugin-client");
  const meta = useAtomValue(pluginMetaAtom);
  const [values, setValues] = useState<Record<string, string>>(() => ({ ...(meta[plugin.hash]?.userVariables ?? {}) }));
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await client.setPluginMeta(plugin.hash, { userVariables: values });
      showToast(t("plugin.user_variable_success"));
      close();
    } catch (error) {
      showToast(t("plugin.update_failed", { reason: error instanceof Error ? error.message : String(error) }), {
        type: "warn",
      });
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      onClose={close}
      title={`${t("plugin.prop_user_variable")} · ${plugin.platform}`}
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button loading={busy} onClick={() => void confirm()}>
            {t("common.confirm")}
          </Button>
        </>
      }
    >
      <div className="p-plugin-vars">
        {(plugin.userVariables ?? []).map((variable) => (
          <label key={variable.key} className="p-plugin-vars__row">
            <span className="p-plugin-vars__label">
              {variable.name || variable.key}
              {variable.hint ? <span className="p-plugin-vars__hint">{variable.hint}</span> : null}
            </span>
            <Input
              value={values[variable.key] ?? ""}
              placeholder={variable.hint || variable.key}
              onChange={(event) => setValues({ ...values, [variable.key]: event.target.value })}
            />
          </label>
        ))}
      </div>
    </Modal>
  );
}

export function PluginSourceRedirectModal({ close, plugin }: RegisteredModalProps<{ plugin: PluginDelegate }>) {
  const { t } = useTranslation();
  const client = useRequiredPageService("plugin-client");
  const meta = useAtomValue(pluginMetaAtom);
  const targets = useAtomValue(pluginViews.sortedSupported("getMediaSource\0enabled")).filter(
    (d) => d.hash !== plugin.hash,
  );
  const stored = meta[plugin.hash]?.sourceRedirectPlatform ?? null;
  const [choice, setChoice] = useState<string | null>(stored);
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await client.setPluginMeta(plugin.hash, {
        sourceRedirectPlatform: choice ?? undefined,
      });
      close();
    } catch (error) {
      showToast(t("plugin.update_failed", { reason: error instanceof Error ? error.message : String(error) }), {
        type: "warn",
      });
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      onClose={close}
      size="sm"
      title={t("plugin.source_redirect_setting")}
      subtitle={t("plugin.source_redirect_description")}
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button loading={busy} disabled={choice === stored} onClick={() => void confirm()}>
            {t("common.confirm")}
          </Button>
        </>
      }
    >
      {targets.length === 0 ? <p className="modal__message">{t("plugin.source_redirect_no_target")}</p> : null}
      <RadioGroup<string | null>
        value={choice}
        onChange={setChoice}
        options={[
          { value: null, label: t("plugin.source_redirect_none") },
          ...targets.map((d) => ({ value: d.platform, label: `${d.platform}${d.version ? ` v${d.version}` : ""}` })),
        ]}
      />
    </Modal>
  );
}
