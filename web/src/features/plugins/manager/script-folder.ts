// The scripts on disk at start: the legacy folder's scripts moved into the
// plugin folder (main window), each script started once, new sources given
// their place in the order, and the active source checked.
import { settingOf, type AppConfig } from "@/shared/config/default-app-config";
import { joinPath } from "@/shared/path/paths";
import type { ActiveSource } from "./active-source";
import { newScriptPath, type ManagerEnvironment, type PluginPaths } from "./manager-environment";
import type { PluginMetaFile } from "./meta-file";
import type { PluginEvents } from "./plugin-events";
import type { PluginRegistry } from "./plugin-registry";
import { computeSourceHash } from "./script-identity";
import type { ScriptLoader } from "./script-loader";

export class ScriptFolder {
  constructor(
    private readonly env: ManagerEnvironment,
    private readonly paths: PluginPaths,
    private readonly registry: PluginRegistry,
    private readonly loader: ScriptLoader,
    private readonly metaFile: PluginMetaFile,
    private readonly events: PluginEvents,
    private readonly active: ActiveSource,
  ) {}

  /** Loads the scripts of the plugin folder; `config` is the settings as read for it. */
  async load(config: AppConfig): Promise<void> {
    if (this.env.isMainWindow) await this.moveLegacyScripts();
    const names = (await this.env.readDir(this.paths.pluginFolder).catch(() => [])) ?? [];
    let loaded = 0;
    for (const name of names) {
      if (!name.toLowerCase().endsWith(".js")) continue;
      const path = joinPath(this.paths.pluginFolder, name);
      try {
        const code = await this.env.readText(path);
        if (!code) continue;
        const sourceHash = await computeSourceHash(code);
        if (this.registry.entriesOf(sourceHash).length > 0) continue;
        const parsed = await this.loader.parsePluginCode(code, sourceHash, path);
        if (!parsed) continue;
        for (const entry of parsed.entries)
          if (!this.registry.plugins.has(entry.hash)) this.registry.plugins.set(entry.hash, entry);
        loaded += 1;
      } catch (error) {
        console.error("[PluginManager] Failed to load plugin file " + name + ":", error);
      }
    }
    console.log("[PluginManager] Loaded " + loaded + " plugins");
    if (this.env.isMainWindow) {
      let max = -1;
      for (const m of Object.values(this.registry.meta))
        if (typeof m.order === "number" && m.order > max) max = m.order;
      let added = false;
      for (const entry of this.registry.plugins.values()) {
        if (typeof this.registry.meta[entry.hash]?.order === "number") continue;
        this.registry.meta[entry.hash] = { ...this.registry.meta[entry.hash], order: ++max };
        added = true;
      }
      if (added) await this.metaFile.save();
    }
    const stored = settingOf(config, "plugin.activeSourceHash");
    const active = typeof stored === "string" ? stored : "";
    if (active && this.registry.entriesOf(active).length > 0) this.env.setActiveGlobal(active);
    else {
      const first = this.registry.firstScriptEntry();
      if (first) this.active.write(first.sourceHash);
    }
    this.events.writeCache();
  }

  private async moveLegacyScripts(): Promise<void> {
    const names = (await this.env.readDir(this.paths.legacyFolder).catch(() => [])) ?? [];
    for (const name of names) {
      if (!name.toLowerCase().endsWith(".js")) continue;
      const from = joinPath(this.paths.legacyFolder, name);
      const code = await this.env.readText(from).catch(() => null);
      if (!code) {
        await this.env.remove(from).catch(() => {});
        continue;
      }
      if (await this.env.writeText(newScriptPath(this.paths), code)) await this.env.remove(from).catch(() => {});
      else console.error("[PluginManager] Migrate legacy plugin failed " + name + ":", "write failed");
    }
  }
}
