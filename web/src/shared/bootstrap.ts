// The service layer of every window, installed in its fixed order. The
// application's wiring (`@/app/bootstrap`) runs it with the installers of the
// later steps while the shared chunk loads, before any window's own code runs.
import { createAppConfigService } from "./config/app-config-service";
import { createRequestForwarderService } from "./forwarder/request-forwarder-service";
import { createI18nService } from "./i18n/i18n-service";
import { installGlobalContext, pageWindowLabel } from "./infra/bridge";
import { setListenerFailureSink } from "./infra/listeners";
import { createLoggerService } from "./logger/logger-service";
import { errorText, serviceLog } from "./logger/renderer-logger";
import { createAppSyncAuxiliaryService, createAppSyncService } from "./sync/app-sync";
import { createFsUtilService } from "./system/fs-util-service";
import { createSystemUtilService } from "./system/system-util-service";
import { putService } from "./services";

export function installAppConfigBridge(): void {
  putService("@infra/app-config", createAppConfigService());
}

export function installSystemUtilBridge(): void {
  putService("@infra/system-util", createSystemUtilService());
}

export function installFsUtilBridge(): void {
  putService("@infra/fs-util", createFsUtilService());
}

export function installRuntimeBridges(): void {
  putService("@infra/logger", createLoggerService());
  setListenerFailureSink((context, error) => serviceLog.error(context, errorText(error)));
  putService("@infra/i18n", createI18nService());
  putService("@infra/request-forwarder", createRequestForwarderService());
  if (pageWindowLabel === "main") putService("@infra/app-sync", createAppSyncService());
  else putService("@infra/app-sync-auxiliary", createAppSyncAuxiliaryService());
}

let bridgesInstalled = false;

function runGuarded(installers: ReadonlyArray<() => void>): boolean {
  try {
    for (const install of installers) install();
    return true;
  } catch (error) {
    console.error("[OvaneBridge] Failed to synchronously inject bridges:", error);
    return false;
  }
}

/**
 * Installs the service layer's own objects, then `laterInstallers` (steps 6
 * to 9, given by the application's wiring) in order. Runs once per page.
 */
export function installBridges(laterInstallers: ReadonlyArray<() => void> = []): void {
  if (typeof window === "undefined" || bridgesInstalled) return;
  bridgesInstalled = true;
  const steps: Array<() => void> = [
    installGlobalContext,
    installAppConfigBridge,
    installSystemUtilBridge,
    installFsUtilBridge,
    installRuntimeBridges,
    ...laterInstallers,
  ];
  if (runGuarded(steps)) console.log("[OvaneBridge] Synchronously auto-injected all context bridges.");
}

