// The main window's plugin client over this window's "@infra/plugin-manager"
// (handed over by the composition), the host's media probe and the UI texts.
import { invokeCommand } from "@/shared/infra/bridge";
import type { I18nClient } from "@/shared/i18n/i18n-service";
import { zhCN, type TextResource } from "@/shared/i18n/zh-CN";
import { createPluginClient } from "../client/plugin-client";
import type { PluginManagerClient } from "../client/client-types";
import type { PluginManagerService } from "../model/types";
import "./service-keys";

// The window's language resource when it is loaded, else the built-in texts.
function text(i18nClient: I18nClient | undefined, key: string, values?: Record<string, unknown>): string {
  const i18n = i18nClient?.instance;
  if (i18n?.isInitialized && i18n.exists(key)) return i18n.t(key, values) as string;
  const [group, name] = key.split(".");
  const texts = zhCN as unknown as Record<string, Record<string, string> | undefined>;
  return (texts[group]?.[name] ?? key).replace(/\{\{(\w+)\}\}/g, (_m: string, k: string) => String(values?.[k] ?? ""));
}

/**
 * `manager`: this window's "@infra/plugin-manager", read at each use; `i18n`:
 * the window's text client; without one the built-in texts serve.
 */
export function createShellPluginClient(
  manager: () => PluginManagerService | undefined,
  i18n?: I18nClient,
): PluginManagerClient {
  return createPluginClient({
    manager,
    async probe(url, headers, timeoutMs) {
      // The address a source script answered: held to public addresses, as
      // its playback is.
      const answer = await invokeCommand("probe_media_url", { url, headers, timeout: timeoutMs, publicOnly: true });
      if (!answer || typeof answer.statusCode !== "number") return null;
      return {
        statusCode: answer.statusCode,
        contentType: typeof answer.contentType === "string" ? answer.contentType : "",
      };
    },
    text: (key, values) => text(i18n, key, values),
    warn: (...args) => console.warn(...args),
  });
}
