// Start-up and state hook shared by the two auxiliary windows (desktop lyric
// and mini mode): both follow the main window's published player state.
import { useEffect, useState } from "react";
import { appConfig } from "../config/config-client";
import { i18nClient } from "../i18n/i18n-service";
import { globalContextReady } from "../infra/bridge";
import { pageService, usePageService } from "../services";
import type { AppStateKey } from "./app-sync";

/** Settings first; then the UI texts and the global context together. */
export async function bootstrapAuxiliary(): Promise<void> {
  await appConfig().setup();
  await Promise.all([i18nClient().setup(), globalContextReady()]);
}

/** Asks the main window for these keys (and a first full snapshot). */
export function subscribeAppState(keys: readonly AppStateKey[]): void {
  pageService("app-sync-auxiliary")?.subscribeAppState(keys);
}

/** Sends a player command to the main window. */
export function sendPlayerCommand(command: string, data?: unknown): void {
  pageService("app-sync-auxiliary")?.sendCommand(command, data);
}

/**
 * The published value of `key` (undefined before the first state arrives);
 * re-renders when a state change carries the key.
 */
export function useAppState<T = unknown>(key: AppStateKey): T | undefined {
  const service = usePageService("app-sync-auxiliary");
  const [value, setValue] = useState<T | undefined>(() => service?.getAppState()[key] as T | undefined);
  useEffect(() => {
    if (!service) return;
    setValue(service.getAppState()[key] as T | undefined);
    return service.onStateChange((_state, changes) => {
      if (Object.prototype.hasOwnProperty.call(changes, key)) setValue(changes[key] as T | undefined);
    });
  }, [service, key]);
  return value;
}

/** Calls `listener` for every state change that carries `key`. */
export function onAppStateKey(key: AppStateKey, listener: (value: unknown) => void): () => void {
  const service = pageService("app-sync-auxiliary");
  if (!service) return () => {};
  return service.onStateChange((_state, changes) => {
    if (Object.prototype.hasOwnProperty.call(changes, key)) listener(changes[key]);
  });
}

/** The current published state (undefined values before the first snapshot). */
export function currentAppState(): Record<string, unknown> {
  return pageService("app-sync-auxiliary")?.getAppState() ?? {};
}
