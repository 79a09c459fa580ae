// The two surfaces of a window's services.
//
// The published one: the service objects every window installs on its window
// object under their "@infra/…" names (`putService`). Other code in the same
// web view may read them there; the page's own code reads them only in its
// composition (`shared/bootstrap.ts` and `app/`), which builds the page's
// services over them.
//
// The page's own one: `PageServiceMap`, the one registry the page's code
// reaches its services through, one key per service. A component declares what
// it uses with `usePageService` (or gets it in its props); other code calls
// `pageService` or a feature's own accessor over it.
//
// Both maps type the service layer's own entries here; each feature adds the
// keys it installs from its own folder by declaration merging:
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

/** Publishes `service` on the page's window under `key`. */
export function putService<K extends ServiceKey>(key: K, service: ServiceMap[K]): void {
  Reflect.set(window, key, service);
}

/**
 * The published service under `key`, or undefined outside a page or before
 * its step ran. For the window's composition only: the page's code uses the
 * page map.
 */
export function getService<K extends ServiceKey>(key: K): ServiceMap[K] | undefined {
  if (typeof window === "undefined") return undefined;
  return Reflect.get(window, key) as ServiceMap[K] | undefined;
}

// The page's own services: the clients over the service objects that every
// window builds (below), the published objects the page uses as they are, and
// the main window's in-page services (player, plugin client, download client,
// …) that one feature offers to the others and to the shared interface. A
// feature declares its key and type by extending `PageServiceMap` from its own
// folder, as above. The window's composition in `app/` builds and provides
// them, in order, before its interface mounts; nothing builds one on import.
// Nothing here touches the window object.
export interface PageServiceMap {
  "app-config": ConfigClient;
  i18n: I18nClient;
  "system-util": SystemUtilClient;
  "fs-util": FsUtilClient;
  "renderer-logger": RendererLogger;
  "app-sync": AppSyncClient;
  /** The other windows' side of the cross-window protocol; absent in the main window. */
  "app-sync-auxiliary": AppSyncAuxiliaryService;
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

/**
 * The in-page service under `key` for a component, or undefined when this
 * window has none: a component names the services it uses at its top, as
 * with any other hook, rather than looking one up inside a handler.
 */
export function usePageService<K extends PageServiceKey>(key: K): PageServiceMap[K] | undefined {
  return pageService(key);
}

/** The in-page service under `key` for a component, which the window's composition provides before any use. */
export function useRequiredPageService<K extends PageServiceKey>(key: K): PageServiceMap[K] {
  return requirePageService(key);
}
