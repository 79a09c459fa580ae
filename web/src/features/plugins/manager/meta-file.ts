// The per-source settings in the meta file: read at start, written by the
// main window only.
import type { PluginMeta, PluginMetaMap } from "../model/types";
import type { ManagerEnvironment, PluginPaths } from "./manager-environment";
import type { PluginRegistry } from "./plugin-registry";

export class PluginMetaFile {
  constructor(
    private readonly env: ManagerEnvironment,
    private readonly registry: PluginRegistry,
    private readonly paths: PluginPaths,
  ) {}

  async load(): Promise<void> {
    try {
      const text = await this.env.readText(this.paths.metaPath);
      const parsed: unknown = text ? JSON.parse(text) : {};
      this.registry.meta =
        parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as PluginMetaMap) : {};
    } catch (error) {
      console.error("[PluginManager] Failed to load plugin meta:", error);
      this.registry.meta = {};
    }
  }

  async save(): Promise<void> {
    if (!this.env.isMainWindow || !this.paths.metaPath) return;
    const ok = await this.env.writeText(this.paths.metaPath, JSON.stringify(this.registry.meta)).catch(() => false);
    if (!ok) console.error("[PluginManager] Failed to save plugin meta:", this.paths.metaPath);
  }

  /**
   * The settings change only once the meta file holds them: a failed write
   * rejects and leaves the settings in memory as they were, so a page never
   * shows a change that would be gone at the next start.
   */
  async batchSet(entries: Array<{ hash: string; meta: Partial<PluginMeta> }>): Promise<void> {
    const next: PluginMetaMap = { ...this.registry.meta };
    for (const { hash, meta } of entries) next[hash] = { ...next[hash], ...meta };
    if (this.env.isMainWindow && this.paths.metaPath) {
      const ok = await this.env.writeText(this.paths.metaPath, JSON.stringify(next)).catch(() => false);
      if (!ok) {
        console.error("[PluginManager] Failed to save plugin meta:", this.paths.metaPath);
        throw new Error("Failed to save plugin meta");
      }
    }
    this.registry.meta = next;
  }
}
