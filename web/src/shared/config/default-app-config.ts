// The settings' defaults, taken from the one settings schema in its order,
// and the typed read of one setting from a settings record. The settings file
// holds only written keys; every reader lays it over this table. The host's
// readers take their defaults from the same schema.
import { settingsSchema, type SettingKey, type SettingsMap } from "./settings-schema.generated";

export type AppConfig = Record<string, unknown>;

/** Settings to write, each typed by the schema. */
export type SettingsPatch = { [K in SettingKey]?: SettingsMap[K] };

function freezeDefaults(): Readonly<AppConfig> {
  const table: AppConfig = {};
  for (const [key, entry] of Object.entries(settingsSchema)) {
    if (!("default" in entry)) continue;
    table[key] = Array.isArray(entry.default) ? Object.freeze([...entry.default]) : entry.default;
  }
  return Object.freeze(table);
}

export const defaultAppConfig: Readonly<AppConfig> = freezeDefaults();

/** A key's default from the schema; undefined for a key without one. */
export function settingDefault<K extends SettingKey>(key: K): SettingsMap[K] {
  return defaultAppConfig[key] as SettingsMap[K];
}

/**
 * A setting in a settings record (the page's copy, or a snapshot read from
 * the host), typed from the schema; the schema's default when the record
 * holds no value (or null) for it. The value is the stored one, unchecked:
 * readers of hand-editable values still check what they take.
 */
export function settingOf<K extends SettingKey>(config: AppConfig, key: K): SettingsMap[K] {
  return (config[key] as SettingsMap[K] | null | undefined) ?? settingDefault(key);
}

/** A fresh copy whose list values can be handed out and changed. */
export function copyDefaultAppConfig(): AppConfig {
  const copy: AppConfig = {};
  for (const [key, value] of Object.entries(defaultAppConfig)) {
    copy[key] = Array.isArray(value) ? [...value] : value;
  }
  return copy;
}

/** Source of a change notice. */
export type ConfigSource = "ovane" | "renderer" | "main";

export interface AppConfigUpdate {
  patch: AppConfig;
  source: ConfigSource;
}
