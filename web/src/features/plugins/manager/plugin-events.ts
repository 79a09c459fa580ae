// What the manager tells the windows: the list of sources (with the cache
// the next start shows at once) and the scripts' update notices.
import type { PluginCache, PluginDelegate, PluginUpdateAlertEvent } from "../model/types";
import type { ManagerEnvironment, PluginPaths, ScriptHost } from "./manager-environment";
import type { PluginRegistry } from "./plugin-registry";

export class PluginEvents {
  private readonly listListeners = new Set<(plugins: PluginDelegate[]) => void>();
  private readonly alertListeners = new Set<(alert: PluginUpdateAlertEvent) => void>();

  constructor(
    private readonly env: ManagerEnvironment,
    private readonly registry: PluginRegistry,
    private readonly paths: PluginPaths,
  ) {}

  writeCache(): void {
    if (!this.env.isMainWindow) return;
    const cache: PluginCache = { plugins: this.registry.delegates() };
    try {
      this.env.writeCache(cache);
    } catch (error) {
      console.error("[PluginManager] Failed to update cache:", error);
    }
    if (this.paths.cachePath) void this.env.writeText(this.paths.cachePath, JSON.stringify(cache)).catch(() => {});
  }

  announceListChange(): void {
    this.writeCache();
    this.deliverUpdateAlerts();
    const list = this.registry.delegates();
    for (const listener of [...this.listListeners]) {
      try {
        listener(list);
      } catch (error) {
        console.error("[PluginManager] Listener error:", error);
      }
    }
  }

  deliverUpdateAlerts(): void {
    if (this.alertListeners.size === 0) return;
    const seen = new Set<ScriptHost>();
    for (const entry of this.registry.plugins.values()) {
      if (!entry.host || seen.has(entry.host)) continue;
      seen.add(entry.host);
      const notice = entry.host.takeUpdateAlert();
      if (!notice) continue;
      const alert = { sourceName: (entry.delegate.sourceName ?? "").slice(0, 100), log: notice.log };
      for (const listener of [...this.alertListeners]) {
        try {
          listener(alert);
        } catch {
          /* ignored */
        }
      }
    }
  }

  onPluginListChanged(listener: (plugins: PluginDelegate[]) => void): () => void {
    this.listListeners.add(listener);
    return () => this.listListeners.delete(listener);
  }

  onPluginUpdateAlert(listener: (alert: PluginUpdateAlertEvent) => void): () => void {
    this.alertListeners.add(listener);
    this.deliverUpdateAlerts();
    return () => this.alertListeners.delete(listener);
  }
}
