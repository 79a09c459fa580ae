// A text field bound to one setting: typing changes only the field's own
// text; leaving the field writes it when it differs from the setting. While
// the field is not being edited it follows the setting, also changes made in
// other windows.
import { useCallback, useEffect, useRef, useState } from "react";
import { appConfig, type ConfigClient } from "./config-client";
import type { SettingKey, SettingsMap } from "./settings-schema.generated";

/** The settings whose value is text. */
export type TextSettingKey = { [K in SettingKey]: string extends SettingsMap[K] ? K : never }[SettingKey];

function settingText(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

export interface ConfigTextField {
  value: string;
  onChange: (text: string) => void;
  onFocus: () => void;
  onBlur: () => void;
}

export function useConfigTextField(key: TextSettingKey, client: ConfigClient = appConfig()): ConfigTextField {
  const [text, setText] = useState(() => settingText(client.getSetting(key)));
  const editing = useRef(false);
  const latest = useRef(text);
  latest.current = text;

  useEffect(() => {
    setText(settingText(client.getSetting(key)));
    return client.onConfigUpdated((patch) => {
      if (!editing.current && Object.prototype.hasOwnProperty.call(patch, key)) setText(settingText(patch[key]));
    });
  }, [client, key]);

  const onFocus = useCallback(() => {
    editing.current = true;
  }, []);
  const onBlur = useCallback(() => {
    editing.current = false;
    if (latest.current !== settingText(client.getSetting(key))) client.setSetting(key, latest.current);
  }, [client, key]);

  return { value: text, onChange: setText, onFocus, onBlur };
}
