// The main window's in-page services, provided before its interface mounts.
import { DownloadManagerClient } from "@/features/downloads/client/download-client";
import { createShellPluginClient } from "@/features/plugins/services/plugin-client-service";
import { getService, providePageService } from "@/shared/services";

export function provideMainServices(): void {
  const pluginClient = createShellPluginClient();
  providePageService("plugin-client", pluginClient);
  void pluginClient.setup();

  const downloads = getService("@infra/download-manager");
  if (downloads) {
    const downloadClient = new DownloadManagerClient(downloads);
    providePageService("download-client", downloadClient);
    downloadClient.setup().catch((error: unknown) => console.error("[downloadManager] setup failed:", error));
  }
}
