// Installing, updating and uninstalling scripts (main window only): a script
// from a file, an address or its code, replacing an installed one of the same
// name unless that one is newer; updates from the script's own address.
import { compareVersions } from "compare-versions";
import { settingOf } from "@/shared/config/default-app-config";
import { LxRuntimeError, lxError } from "../model/failure";
import type { PluginOperationResult, PluginUpdateAllResult } from "../model/types";
import type { ActiveSource } from "./active-source";
import {
  DOWNLOAD_TIMEOUT_MS,
  MAIN_ONLY,
  errorMessage,
  newScriptPath,
  type ManagerEnvironment,
  type PluginEntry,
  type PluginPaths,
} from "./manager-environment";
import type { PluginMetaFile } from "./meta-file";
import type { PluginEvents } from "./plugin-events";
import type { PluginRegistry } from "./plugin-registry";
import { computeSourceHash } from "./script-identity";
import type { Parsed, ScriptLoader } from "./script-loader";

export interface InstallerParts {
  env: ManagerEnvironment;
  paths: PluginPaths;
  registry: PluginRegistry;
  loader: ScriptLoader;
  metaFile: PluginMetaFile;
  events: PluginEvents;
  active: ActiveSource;
  /** Resolves once the scripts are loaded. */
  ready(): Promise<void>;
}

export class ScriptInstaller {
  private readonly env: ManagerEnvironment;
  private readonly paths: PluginPaths;
  private readonly registry: PluginRegistry;
  private readonly loader: ScriptLoader;
  private readonly metaFile: PluginMetaFile;
  private readonly events: PluginEvents;
  private readonly active: ActiveSource;
  private readonly ready: () => Promise<void>;

  constructor(parts: InstallerParts) {
    this.env = parts.env;
    this.paths = parts.paths;
    this.registry = parts.registry;
    this.loader = parts.loader;
    this.metaFile = parts.metaFile;
    this.events = parts.events;
    this.active = parts.active;
    this.ready = () => parts.ready();
  }

  async installPlugin(location: string, options: { allowInsecure?: boolean } = {}): Promise<PluginOperationResult> {
    try {
      if (!this.env.isMainWindow) return { success: false, message: MAIN_ONLY };
      await this.ready();
      if (!location) return { success: false, message: "Empty plugin path" };
      let code: string | null;
      if (/^https?:\/\//i.test(location)) {
        if (/^http:/i.test(location) && !options.allowInsecure)
          return { success: false, message: "Insecure plugin address (http) needs confirmation" };
        code = await this.downloadText(location);
      } else {
        code = await this.env.readText(location);
        if (code === null) return { success: false, message: "Unable to read plugin file" };
      }
      return await this.installCode(code);
    } catch (error) {
      console.error("[PluginManager] Install failed:", error);
      return { success: false, message: errorMessage(error) };
    }
  }

  async installPluginFromCode(code: string): Promise<PluginOperationResult> {
    try {
      if (!this.env.isMainWindow) return { success: false, message: MAIN_ONLY };
      await this.ready();
      return await this.installCode(code);
    } catch (error) {
      console.error("[PluginManager] Install from code failed:", error);
      return { success: false, message: errorMessage(error) };
    }
  }

  private async installCode(code: string): Promise<PluginOperationResult> {
    if (!code) return { success: false, message: "Empty plugin code" };
    const sourceHash = await computeSourceHash(code);
    if (this.registry.entriesOf(sourceHash).length > 0) return { success: false, message: "Plugin already installed" };
    const path = newScriptPath(this.paths);
    if (!(await this.env.writeText(path, code))) return { success: false, message: "Unable to write plugin file" };
    let parsed: Parsed | null = null;
    try {
      parsed = await this.loader.parsePluginCode(code, sourceHash, path);
      if (!parsed) {
        await this.env.remove(path).catch(() => {});
        return { success: false, message: "Failed to parse plugin" };
      }
      const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
      const installed = [
        ...new Set(
          [...this.registry.plugins.values()]
            .filter((e) => !this.registry.isBuiltinPlugin(e) && e.delegate.sourceName === parsed!.sourceName)
            .map((e) => e.sourceHash),
        ),
      ];
      if (installed.length > 0 && settingOf(config, "plugin.notCheckPluginVersion") !== true) {
        const old = this.registry.entriesOf(installed[0])[0].delegate.version;
        const fresh = parsed.entries[0].delegate.version;
        if (old && fresh && compareVersions(old, fresh) > 0) throw new Error("Existing version " + old + " > " + fresh);
      }
      for (const sh of installed) await this.removeScript(sh, false);
      for (const entry of parsed.entries) this.registry.plugins.set(entry.hash, entry);
      this.loader.logChange({ event: "script-installed", sourceHash, replaced: installed });
      this.active.write(sourceHash);
      this.events.announceListChange();
      return { success: true };
    } catch (error) {
      parsed?.host.terminate();
      await this.env.remove(path).catch(() => {});
      throw error;
    }
  }

  private async downloadText(address: string): Promise<string> {
    let url = address;
    try {
      const parsed = new URL(address);
      parsed.searchParams.set("_t", String(Date.now()));
      url = parsed.href;
    } catch {
      /* used as is */
    }
    let reply: { statusCode: number; body: unknown };
    try {
      reply = await this.env.httpGet(url, DOWNLOAD_TIMEOUT_MS);
    } catch (error) {
      throw new Error(typeof error === "string" ? error : errorMessage(error));
    }
    if (reply.statusCode < 200 || reply.statusCode > 299)
      throw new LxRuntimeError({ code: "http-status", status: reply.statusCode }, "HTTP " + reply.statusCode);
    if (typeof reply.body !== "string") throw lxError("invalid-response");
    return reply.body;
  }

  private async removeScript(sourceHash: string, dropMeta: boolean): Promise<void> {
    const entries = this.registry.entriesOf(sourceHash);
    const hosts = new Set(entries.map((e) => e.host));
    for (const host of hosts) host?.terminate();
    const files = new Set(entries.map((e) => e.filePath).filter(Boolean));
    for (const file of files) {
      await this.env
        .remove(file)
        .catch((error) => console.error("[PluginManager] Failed to remove plugin file " + file + ":", error));
    }
    for (const entry of entries) {
      this.registry.plugins.delete(entry.hash);
      if (dropMeta) delete this.registry.meta[entry.hash];
    }
  }

  async uninstallPlugin(hashOrSourceHash: string): Promise<PluginOperationResult> {
    if (!this.env.isMainWindow) return { success: false, message: MAIN_ONLY };
    await this.ready();
    const entry =
      this.registry.plugins.get(hashOrSourceHash) ??
      [...this.registry.plugins.values()].find((e) => e.sourceHash === hashOrSourceHash);
    if (!entry) return { success: false, message: "Plugin not found" };
    if (this.registry.entriesOf(entry.sourceHash).some((e) => this.registry.isBuiltinPlugin(e)))
      return { success: false, message: "Cannot uninstall builtin plugin" };
    const wasActive = this.active.get() === entry.sourceHash;
    await this.removeScript(entry.sourceHash, true);
    await this.metaFile.save();
    if (wasActive) this.active.write(this.registry.firstScriptEntry()?.sourceHash ?? "");
    this.events.announceListChange();
    return { success: true };
  }

  async updatePlugin(hash: string): Promise<PluginOperationResult> {
    if (!this.env.isMainWindow) return { success: false, message: MAIN_ONLY };
    await this.ready();
    let parsed: Parsed | null = null;
    let newPath = "";
    let committed = false;
    try {
      const entry = this.registry.plugins.get(hash);
      if (!entry || this.registry.isBuiltinPlugin(entry)) return { success: false, message: "Plugin not found" };
      const oldEntries = this.registry.entriesOf(entry.sourceHash);
      const srcUrl = oldEntries.map((e) => e.delegate.srcUrl).find((u) => typeof u === "string" && u !== "");
      if (!srcUrl) return { success: false, message: "Plugin has no srcUrl for update" };
      // Updates replace code without asking: only over an authenticated road.
      if (!/^https:\/\//i.test(srcUrl)) return { success: false, message: "Plugin update address must use https" };
      const code = await this.downloadText(srcUrl);
      const sourceHash = code ? await computeSourceHash(code) : "";
      if (!sourceHash || sourceHash === entry.sourceHash) return { success: false, message: "No update available" };
      newPath = newScriptPath(this.paths);
      parsed = await this.loader.parsePluginCode(code, sourceHash, newPath);
      if (!parsed) return { success: false, message: "Failed to parse new plugin version" };
      const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
      if (settingOf(config, "plugin.notCheckPluginVersion") !== true) {
        for (const old of oldEntries) {
          const fresh = parsed.entries.find((e) => e.delegate.platform === old.delegate.platform);
          const a = old.delegate.version;
          const b = fresh?.delegate.version;
          if (a && b && compareVersions(a, b) >= 0) return { success: false, message: "Current " + a + " >= new " + b };
        }
      }
      if (!(await this.env.writeText(newPath, code))) return { success: false, message: "Unable to write plugin file" };
      if (this.registry.plugins.get(hash) !== entry || this.registry.entriesOf(sourceHash).length > 0)
        return { success: false, message: "Plugin changed while updating" };
      const wasActive = this.active.get() === entry.sourceHash;
      await this.removeScript(entry.sourceHash, false);
      for (const old of oldEntries) {
        const fresh = parsed.entries.find((e) => e.delegate.platform === old.delegate.platform);
        if (fresh && this.registry.meta[old.hash]) {
          this.registry.meta[fresh.hash] = this.registry.meta[old.hash];
          delete this.registry.meta[old.hash];
        }
      }
      for (const e of parsed.entries) this.registry.plugins.set(e.hash, e);
      committed = true;
      this.loader.logChange({ event: "script-updated", from: entry.sourceHash, to: sourceHash, srcUrl });
      if (wasActive) this.active.write(sourceHash);
      await this.metaFile.save();
      this.events.announceListChange();
      return { success: true };
    } catch (error) {
      console.error("[PluginManager] Update failed:", error);
      return { success: false, message: errorMessage(error) };
    } finally {
      if (!committed) {
        parsed?.host.terminate();
        if (newPath) await this.env.remove(newPath).catch(() => {});
      }
    }
  }

  async updateAllPlugins(): Promise<PluginUpdateAllResult> {
    await this.ready();
    const firstBySource = new Map<string, PluginEntry>();
    for (const entry of this.registry.plugins.values()) {
      if (this.registry.isBuiltinPlugin(entry) || !entry.delegate.srcUrl || firstBySource.has(entry.sourceHash))
        continue;
      firstBySource.set(entry.sourceHash, entry);
    }
    let updated = 0;
    let failed = 0;
    for (const entry of firstBySource.values()) {
      const result = await this.updatePlugin(entry.hash);
      if (result.success) updated += 1;
      else if (result.message !== "No update available") failed += 1;
    }
    return { updated, failed };
  }
}
