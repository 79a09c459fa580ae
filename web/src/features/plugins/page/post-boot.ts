// The plugin tasks after the main window has started: each script's update
// notice as a toast (its log shown as plain text), and the automatic update
// of every script when the setting asks for it.
import { i18nClient } from "@/shared/i18n/i18n-service";
import { showToast } from "@/shared/ui/overlays";
import type { PluginManagerClient } from "../client/client-types";

export const UPDATE_NOTICE_MS = 12_000;

export function runPluginPostBootTasks(client: PluginManagerClient, autoUpdate: boolean): Array<Promise<unknown>> {
  const notices = Promise.resolve().then(() =>
    client.onPluginUpdateAlert(({ sourceName, log }) => {
      const title = i18nClient().t("plugin.update_notice", { name: sourceName, interpolation: { escapeValue: false } });
      showToast(title, { description: log, duration: UPDATE_NOTICE_MS });
    }),
  );
  const update = Promise.resolve()
    .then(() => (autoUpdate ? client.updateAllPlugins() : undefined))
    .catch((error: unknown) => console.error("[PostBootstrap] Auto-update plugins failed:", error));
  return [notices, update];
}
