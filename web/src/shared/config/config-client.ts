// The page's merged copy of the settings, and the component hook over it.
import { useEffect, useState } from "react";
import { callGuarded } from "../infra/listeners";
import { requirePageService } from "../services";
import type { AppConfigService } from "./app-config-service";
import { copyDefaultAppConfig, defaultAppConfig, type AppConfig, type ConfigSource } from "./default-app-config";
import type { SettingKey, SettingsMap } from "./settings-schema.generated";

export type ConfigCallback = (patch: AppConfig, config: AppConfig, source: ConfigSource) => void;

export class ConfigClient {
  initialized = false;
  private config: AppConfig = {};
  private readonly updateCallbacks = new Set<ConfigCallback>();
  private readonly service: () => AppConfigService | undefined;

  constructor(service: AppConfigService | undefined) {
    this.service = () => service;
  }

  async setup(): Promise<void> {
    this.initialized = true;
    const service = this.service();
    this.config = service ? await service.syncConfig() : copyDefaultAppConfig();
    this.notify(this.config, this.config, "main");
    service?.onConfigUpdate((patch, source) => {
      this.config = { ...copyDefaultAppConfig(), ...this.config, ...patch };
      this.notify(patch, this.config, source);
    });
  }

  getConfig(): AppConfig {
    return this.config;
  }

  getConfigByKey<T = unknown>(key: string): T | undefined {
    return this.config[key] as T | undefined;
  }

  setConfig(patch: AppConfig): void {
    this.service()?.setConfig(patch);
  }

  reset(): void {
    this.service()?.reset();
    this.config = defaultAppConfig as AppConfig;
    this.notify(this.config, this.config, "main");
  }

  onConfigUpdated(callback: ConfigCallback): () => void {
    this.updateCallbacks.add(callback);
    return () => this.offConfigUpdated(callback);
  }

  offConfigUpdated(callback: ConfigCallback): void {
    this.updateCallbacks.delete(callback);
  }

  // A throwing callback is logged and the later ones still hear the change, as
  // every other listener of the service layer.
  private notify(patch: AppConfig, config: AppConfig, source: ConfigSource): void {
    callGuarded(this.updateCallbacks, "[appConfig] config callback error:", patch, config, source);
  }
}

/** The page's one client, built by the window's composition. */
export const appConfig = (): ConfigClient => requirePageService("app-config");

export function useAppConfig<T = unknown>(
  key: string,
  client: ConfigClient = appConfig(),
): [T | undefined, (value: T) => void] {
  const [value, setValue] = useState<T | undefined>(() => client.getConfigByKey<T>(key));
  useEffect(() => {
    return client.onConfigUpdated((patch) => {
      if (Object.prototype.hasOwnProperty.call(patch, key)) setValue(patch[key] as T);
    });
  }, [client, key]);
  const set = (next: T) => client.setConfig({ [key]: next });
  return [value, set];
}

/** A key's default from the schema; undefined for a key without one. */
export function settingDefault<K extends SettingKey>(key: K): SettingsMap[K] {
  return defaultAppConfig[key] as SettingsMap[K];
}

/**
 * One setting typed from the schema: `useAppConfig` with the key's value
 * type, and the schema's default while the page holds no value for it.
 */
export function useSetting<K extends SettingKey>(
  key: K,
  client: ConfigClient = appConfig(),
): [SettingsMap[K], (value: SettingsMap[K]) => void] {
  const [value, set] = useAppConfig<SettingsMap[K]>(key, client);
  return [value ?? settingDefault(key), set];
}
