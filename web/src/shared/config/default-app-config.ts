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

// Settings without a default: absent until the user writes them, no UI.
// `plugin.helperConfig`: third-party client values of the built-in catalogue
// helpers by source key ({kw: {key, appId, appUid, carSource}, mg: {userId},
// qs: {in-car client parameters}}); the helpers that need a missing value
// are not offered.
export const PLUGIN_HELPER_CONFIG_KEY = "plugin.helperConfig";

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
