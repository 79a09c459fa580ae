// The main window's in-page services, provided before its interface mounts.
import { DownloadManagerClient } from "@/features/downloads/client/download-client";
import { getService, providePageService } from "@/shared/services";

export function provideMainWindowServices(): void {
  const downloads = getService("@infra/download-manager");
  if (downloads) {
    const client = new DownloadManagerClient(downloads);
    providePageService("download-client", client);
    client.setup().catch((error: unknown) => console.error("[downloadManager] setup failed:", error));
  }
}
