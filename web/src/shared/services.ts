// The service objects every window installs, looked up by key. The map below
// types the service layer's own objects; each feature adds the keys it
// installs to `ServiceMap` from its own folder by declaration merging:
//
//   declare module "@/shared/services" {
//     interface ServiceMap { "@infra/plugin-manager": PluginManager }
//   }
//
// so `shared/` never needs to import a feature to name its type.
import type { AppConfigService } from "./config/app-config-service";
import type { RequestForwarderService } from "./forwarder/request-forwarder-service";
import type { I18nService } from "./i18n/i18n-service";
import type { LoggerService } from "./logger/logger-service";
import type { AppSyncAuxiliaryService, AppSyncService } from "./sync/app-sync";
import type { FsUtilService } from "./system/fs-util-service";
import type { SystemUtilService } from "./system/system-util-service";

export interface ServiceMap {
  "@infra/app-config": AppConfigService;
  "@infra/system-util": SystemUtilService;
  "@infra/fs-util": FsUtilService;
  "@infra/logger": LoggerService;
  "@infra/i18n": I18nService;
  "@infra/request-forwarder": RequestForwarderService;
  "@infra/app-sync": AppSyncService;
  "@infra/app-sync-auxiliary": AppSyncAuxiliaryService;
}

export type ServiceKey = keyof ServiceMap;

/** Leaves `service` on the page's window under `key` (the registry the Parts name). */
export function putService<K extends ServiceKey>(key: K, service: ServiceMap[K]): void {
  (window as unknown as Record<string, unknown>)[key] = service;
}

/** The service under `key`, or undefined outside a page or before its step ran. */
export function getService<K extends ServiceKey>(key: K): ServiceMap[K] | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as Record<string, unknown>)[key] as ServiceMap[K] | undefined;
}

// The main window's in-page services (player, plugin client, download client,
// …): objects one feature offers to the others and to the shared interface.
// A feature declares its key and type by extending `PageServiceMap` from its
// own folder, as above; the wiring in `app/` provides the objects before the
// interface mounts. Nothing here touches the window object.
// eslint-disable-next-line @typescript-eslint/no-empty-interface
export interface PageServiceMap {}

export type PageServiceKey = keyof PageServiceMap;

const pageServices = new Map<PageServiceKey, unknown>();

export function providePageService<K extends PageServiceKey>(key: K, service: PageServiceMap[K]): void {
  pageServices.set(key, service);
}

/** The in-page service under `key`, or undefined when this window has none. */
export function pageService<K extends PageServiceKey>(key: K): PageServiceMap[K] | undefined {
  return pageServices.get(key) as PageServiceMap[K] | undefined;
}

/**
 * The page's one instance of a client: made at its first use, which page code
 * reaches only after the bootstrap installed the services it captures.
 */
export function onePerPage<T>(create: () => T): () => T {
  let instance: T | undefined;
  return () => (instance ??= create());
}
