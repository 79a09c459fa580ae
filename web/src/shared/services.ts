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
import type { ConfigClient } from "./config/config-client";
import type { RequestForwarderService } from "./forwarder/request-forwarder-service";
import type { I18nClient, I18nService } from "./i18n/i18n-service";
import type { LoggerService } from "./logger/logger-service";
import type { RendererLogger } from "./logger/renderer-logger";
import type { AppSyncAuxiliaryService, AppSyncClient, AppSyncService } from "./sync/app-sync";
import type { FsUtilClient, SystemUtilClient } from "./system/clients";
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
  Reflect.set(window, key, service);
}

/** The service under `key`, or undefined outside a page or before its step ran. */
export function getService<K extends ServiceKey>(key: K): ServiceMap[K] | undefined {
  if (typeof window === "undefined") return undefined;
  return Reflect.get(window, key) as ServiceMap[K] | undefined;
}

// The page's own objects: the clients over the service objects that every
// window builds (below), and the main window's in-page services (player,
// plugin client, download client, …) that one feature offers to the others
// and to the shared interface. A feature declares its key and type by
// extending `PageServiceMap` from its own folder, as above. The window's
// composition in `app/` builds and provides them, in order, before its
// interface mounts; nothing builds one on import. Nothing here touches the
// window object.
export interface PageServiceMap {
  "app-config": ConfigClient;
  i18n: I18nClient;
  "system-util": SystemUtilClient;
  "fs-util": FsUtilClient;
  "renderer-logger": RendererLogger;
  "app-sync": AppSyncClient;
}

export type PageServiceKey = keyof PageServiceMap;

const pageServices = new Map<PageServiceKey, unknown>();

export function providePageService<K extends PageServiceKey>(key: K, service: PageServiceMap[K]): void {
  pageServices.set(key, service);
}

/** The in-page service under `key`, or undefined when this window has none. */
export function pageService<K extends PageServiceKey>(key: K): PageServiceMap[K] | undefined {
  return pageServices.get(key) as PageServiceMap[K] | undefined;
}

/** The in-page service under `key`, which the window's composition provides before any use. */
export function requirePageService<K extends PageServiceKey>(key: K): PageServiceMap[K] {
  const service = pageService(key);
  if (service === undefined) throw new Error(`page service "${key}" is not provided in this window`);
  return service;
}
