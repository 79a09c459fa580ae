// Installs "@infra/themepack" in a window: the service over the host's file
// commands, with the cached theme applied at once. Installation never fails
// the start: a failure leaves the default theme and is logged.
import { emitEvent, globalContext, subscribeEvent } from "@/shared/infra/bridge";
import { errorText, serviceLog } from "@/shared/logger/renderer-logger";
import { putService } from "@/shared/services";
import { createThemePackService, startThemeFollowing, type ThemePackService } from "./themepack-service";
import { hostThemeFiles } from "./theme-files";

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/themepack": ThemePackService;
  }
}

export function installThemePackBridge(): void {
  try {
    putService(
      "@infra/themepack",
      createThemePackService({
        files: hostThemeFiles(),
        storage: window.localStorage,
        doc: document,
        userData: () => globalContext().appPath.userData,
        emit: (event) => emitEvent(event),
        fetch: (input, init) => window.fetch(input, init),
        log: (message, error) => serviceLog.warn(message, error === undefined ? "" : errorText(error)),
      }),
    );
    startThemeFollowing(document, window.localStorage, (event, handler) => void subscribeEvent(event, handler));
  } catch (error) {
    serviceLog.error("[ThemePack] set-up failed; default theme", errorText(error));
  }
}
