// The main window's in-page services, provided before its interface mounts.
import { createShellPluginClient } from "@/features/plugins/services/plugin-client-service";
import { providePageService } from "@/shared/services";

export function provideMainServices(): void {
  const pluginClient = createShellPluginClient();
  providePageService("plugin-client", pluginClient);
  void pluginClient.setup();
}
