// The page's merged copy of the settings, and the component hook over it.
import { useEffect, useState } from "react";
import { callGuarded } from "../infra/listeners";
import { requirePageService } from "../services";
import type { AppConfigService } from "./app-config-service";
import {
  copyDefaultAppConfig,
  defaultAppConfig,
  settingOf,
  type AppConfig,
  type ConfigSource,
  type SettingsPatch,
} from "./default-app-config";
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

  /** A setting as the schema types it; the schema's default while the page holds no value (or null). */
  getSetting<K extends SettingKey>(key: K): SettingsMap[K] {
    return settingOf(this.config, key);
  }

  setSetting<K extends SettingKey>(key: K, value: SettingsMap[K]): void {
    this.setSettings({ [key]: value } as SettingsPatch);
  }

  /** Several settings in one write (one change notice). */
  setSettings(patch: SettingsPatch): void {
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

/**
 * One setting typed from the schema, followed as it changes (in any window),
 * and its setter; the schema's default while the page holds no value for it.
 */
export function useSetting<K extends SettingKey>(
  key: K,
  client: ConfigClient = appConfig(),
): [SettingsMap[K], (value: SettingsMap[K]) => void] {
  const [value, setValue] = useState<SettingsMap[K]>(() => client.getSetting(key));
  useEffect(() => {
    return client.onConfigUpdated((patch) => {
      if (Object.prototype.hasOwnProperty.call(patch, key)) setValue(client.getSetting(key));
    });
  }, [client, key]);
  const set = (next: SettingsMap[K]) => client.setSetting(key, next);
  return [value, set];
}
