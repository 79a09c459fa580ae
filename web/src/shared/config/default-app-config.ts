// The settings' defaults, taken from the one settings schema in its order.
// The settings file holds only written keys; every reader lays it over this
// table. The host's readers take their defaults from the same schema.
import { settingsSchema } from "./settings-schema.generated";

export type AppConfig = Record<string, unknown>;

function freezeDefaults(): Readonly<AppConfig> {
  const table: AppConfig = {};
  for (const [key, entry] of Object.entries(settingsSchema)) {
    if (!("default" in entry)) continue;
    table[key] = Array.isArray(entry.default) ? Object.freeze([...entry.default]) : entry.default;
  }
  return Object.freeze(table);
}

export const defaultAppConfig: Readonly<AppConfig> = freezeDefaults();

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
