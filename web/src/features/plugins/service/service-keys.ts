// The keys this feature adds to the service maps.
import type { PluginManagerClient } from "../client/client-types";
import type { PluginManagerService } from "../model/types";

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/plugin-manager": PluginManagerService;
  }
  interface PageServiceMap {
    "plugin-client": PluginManagerClient;
  }
}

export {};
