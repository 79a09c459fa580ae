// "@infra/app-config": the page's door to the settings. It holds no settings,
// only its listeners.
import { invokeCommand, subscribeEvent } from "../infra/bridge";
import { callGuarded } from "../infra/listeners";
import { copyDefaultAppConfig, type AppConfig, type AppConfigUpdate, type ConfigSource } from "./default-app-config";

export type ConfigListener = (patch: AppConfig, source: ConfigSource) => void;

export interface AppConfigService {
  syncConfig(): Promise<AppConfig>;
  setConfig(patch: AppConfig): void;
  reset(): void;
  onConfigUpdate(listener: ConfigListener): () => void;
}

export function createAppConfigService(): AppConfigService {
  const registrations = new Set<ConfigListener>();

  // One host subscription for the page's lifetime.
  subscribeEvent("app-config-update", (payload) => {
    const update = payload as Partial<AppConfigUpdate> | null | undefined;
    if (!update || !update.patch) return;
    callGuarded(registrations, "[appConfig] listener error:", update.patch, update.source ?? "ovane");
  });

  return {
    async syncConfig() {
      try {
        const stored = await invokeCommand("app_config_sync");
        return { ...copyDefaultAppConfig(), ...(stored && typeof stored === "object" ? stored : {}) };
      } catch {
        return copyDefaultAppConfig();
      }
    },
    setConfig(patch) {
      callGuarded(registrations, "[appConfig] local dispatch error:", patch, "renderer");
      invokeCommand("app_config_set", { config: patch }).catch((error: unknown) => console.error(error));
    },
    reset() {
      callGuarded(registrations, "[appConfig] reset dispatch error:", copyDefaultAppConfig(), "renderer");
      invokeCommand("app_config_reset").catch((error: unknown) => console.error(error));
    },
    onConfigUpdate(listener) {
      const entry: ConfigListener = (patch, source) => listener(patch, source);
      registrations.add(entry);
      return () => {
        registrations.delete(entry);
      };
    },
  };
}
