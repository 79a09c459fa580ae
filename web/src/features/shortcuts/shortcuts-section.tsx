// The shortcuts section of the settings page: records, moves and clears the
// in-window key combinations of the eight actions.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appConfig, useSetting } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { Button, Toggle } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import {
  SHORTCUT_ACTIONS,
  assignBinding,
  clearBinding,
  formatBinding,
  recordKeyPress,
  bindingsOf,
} from "./accelerators";
import "./shortcuts.css";

function ShortcutCell({
  command,
  keys,
  disabled,
  recording,
  onStart,
  onCancel,
  onClear,
}: {
  command: string;
  keys: string[] | null;
  disabled: boolean;
  recording: boolean;
  onStart: () => void;
  onCancel: () => void;
  onClear: () => void;
}) {
  const { t } = useTranslation();
  const cell = useRef<HTMLDivElement>(null);
  const wasRecording = useRef(recording);
  useEffect(() => {
    // A recording that ends gives up the focus, so Enter does not start it again.
    if (wasRecording.current && !recording) cell.current?.blur();
    wasRecording.current = recording;
  }, [recording]);
  const bound = Array.isArray(keys) && keys.length > 0;
  return (
    <div className="shortcut-cell__wrap">
      <span className="shortcut-cell__scope">{t("settings.shortcut.scope_local")}</span>
      <div
        ref={cell}
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-disabled={disabled || undefined}
        data-command={command}
        className={cx(
          "shortcut-cell",
          recording && "is-active",
          disabled && "is-disabled",
          !bound && "shortcut-cell--empty",
        )}
        onClick={() => !disabled && !recording && onStart()}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !disabled && !recording) onStart();
        }}
        onBlur={(event) => {
          if (recording && !cell.current?.parentElement?.contains(event.relatedTarget as Node | null)) onCancel();
        }}
      >
        {recording
          ? t("settings.shortcut.recording_hint")
          : bound
            ? formatBinding(keys, globalContext().platform)
            : t("settings.shortcut.not_set")}
      </div>
      <span className="shortcut-cell__action">
        {recording ? (
          <Button variant="ghost" size="sm" onMouseDown={(event) => event.preventDefault()} onClick={onCancel}>
            {t("common.cancel")}
          </Button>
        ) : bound ? (
          <Button variant="ghost" size="sm" disabled={disabled} onClick={onClear}>
            {t("settings.shortcut.clear_binding")}
          </Button>
        ) : null}
      </span>
    </div>
  );
}

export function ShortcutsSection() {
  const { t } = useTranslation();
  const [enabledSetting, setEnabled] = useSetting("shortCut.enableLocal");
  const [storedSetting] = useSetting("shortCut.shortcuts");
  const stored = bindingsOf(storedSetting);
  const enabled = enabledSetting !== false;
  const [recording, setRecording] = useState<string | null>(null);

  useEffect(() => {
    if (!enabled) setRecording(null);
  }, [enabled]);

  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      // Caught before every other handler so no shortcut fires while recording.
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === "Escape") {
        setRecording(null);
        return;
      }
      const keys = recordKeyPress(event);
      if (!keys) return;
      const current = bindingsOf(appConfig().getSetting("shortCut.shortcuts"));
      appConfig().setSetting("shortCut.shortcuts", assignBinding(current, recording, keys));
      setRecording(null);
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [recording]);

  const clear = (command: string) => {
    const current = bindingsOf(appConfig().getSetting("shortCut.shortcuts"));
    appConfig().setSetting("shortCut.shortcuts", clearBinding(current, command));
  };

  return (
    <SettingsCard title={t("settings.section_name.shortcut")} subtitle={t("settings.shortcut.subtitle")}>
      <SettingsCardRow
        label={t("settings.shortcut.enable_local_label")}
        description={t("settings.shortcut.enable_local_desc")}
        control={<Toggle checked={enabled} onChange={setEnabled} />}
      />
      {SHORTCUT_ACTIONS.map((action) => (
        <SettingsCardRow
          key={action.command}
          label={t(action.labelKey)}
          description={t("settings.shortcut.record_hint")}
          control={
            <ShortcutCell
              command={action.command}
              keys={stored?.[action.command]?.local ?? null}
              disabled={!enabled}
              recording={recording === action.command}
              onStart={() => setRecording(action.command)}
              onCancel={() => setRecording(null)}
              onClear={() => clear(action.command)}
            />
          }
        />
      ))}
    </SettingsCard>
  );
}
