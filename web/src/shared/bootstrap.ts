// The service layer of every window: the service objects installed in their
// fixed order, and the page's clients over them. Each window's composition
// (`@/app/`) runs both first, before any of its own code runs.
import { createAppConfigService } from "./config/app-config-service";
import { ConfigClient } from "./config/config-client";
import { createRequestForwarderService } from "./forwarder/request-forwarder-service";
import { I18nClient, createI18nService } from "./i18n/i18n-service";
import { installGlobalContext, pageWindowLabel } from "./infra/bridge";
import { setListenerFailureSink } from "./infra/listeners";
import { createLoggerService } from "./logger/logger-service";
import { RendererLogger, errorText, serviceLog, setServiceLogger } from "./logger/renderer-logger";
import { AppSyncClient, createAppSyncAuxiliaryService, createAppSyncService } from "./sync/app-sync";
import { FsUtilClient, SystemUtilClient } from "./system/clients";
import { createFsUtilService } from "./system/fs-util-service";
import { createSystemUtilService } from "./system/system-util-service";
import { getService, providePageService, putService } from "./services";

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
  const logger = createLoggerService();
  putService("@infra/logger", logger);
  setServiceLogger(logger);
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
 * Installs the service layer's own objects, then `laterInstallers` (the
 * features' objects, given by the window's composition) in order. Runs once
 * per page.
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

/**
 * Builds the page's clients over the installed service objects, each handed
 * its service: the settings, the UI texts, the system and file services, the
 * renderer logger, and the cross-window side of this window: the main
 * window's facade, or the other windows' service object as it is.
 */
export function provideServiceClients(): void {
  providePageService("app-config", new ConfigClient(getService("@infra/app-config")));
  const i18n = getService("@infra/i18n");
  providePageService("i18n", new I18nClient(() => i18n));
  providePageService("system-util", new SystemUtilClient(getService("@infra/system-util")));
  providePageService("fs-util", new FsUtilClient(getService("@infra/fs-util")));
  providePageService("renderer-logger", new RendererLogger(getService("@infra/logger")));
  providePageService("app-sync", new AppSyncClient(getService("@infra/app-sync")));
  const auxiliary = getService("@infra/app-sync-auxiliary");
  if (auxiliary) providePageService("app-sync-auxiliary", auxiliary);
}
