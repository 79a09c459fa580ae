// The sources the manager serves: the entries by hash (built-in sources by
// their platform), the per-source settings (meta), and the lookups over them.
import { RESERVED_PLATFORMS, type BuiltinPlugin, type PluginDelegate, type PluginMetaMap } from "../model/types";
import type { PluginEntry } from "./manager-environment";

export class PluginRegistry {
  readonly plugins = new Map<string, PluginEntry>();
  readonly builtinPlugins = new Map<string, BuiltinPlugin>();
  meta: PluginMetaMap = {};

  /** `activeSourceHash` names the source chosen as the active one. */
  constructor(private readonly activeSourceHash: () => string) {}

  /** Whether a platform name belongs to a built-in source, which no script may take. */
  isReservedPlatform(platform: string): boolean {
    return RESERVED_PLATFORMS.has(platform) || this.builtinPlugins.has(platform);
  }

  delegates(): PluginDelegate[] {
    return [...this.plugins.values()].map((e) => e.delegate);
  }

  entriesOf(sourceHash: string): PluginEntry[] {
    return [...this.plugins.values()].filter((e) => e.sourceHash === sourceHash);
  }

  firstScriptEntry(): PluginEntry | undefined {
    return [...this.plugins.values()].find((e) => !this.isBuiltinPlugin(e));
  }

  isBuiltinPlugin(entry: PluginEntry): boolean {
    return entry.instance !== null && entry.host === null;
  }

  findPluginByPlatform(platform: string): PluginEntry | undefined {
    // A built-in source is found by its own entry, never by what a script declares.
    if (this.builtinPlugins.has(platform)) return this.plugins.get(platform);
    const matching = [...this.plugins.values()].filter(
      (e) => !this.isBuiltinPlugin(e) && (e.delegate.platform === platform || e.delegate.lxSourceKey === platform),
    );
    const active = this.activeSourceHash();
    return (
      matching.find((e) => active !== "" && e.sourceHash === active) ??
      matching.find((e) => this.meta[e.hash]?.enabled !== false) ??
      matching[0]
    );
  }

  listSearchPlugins(type: string): Array<{ platform: string }> {
    return [...this.plugins.values()]
      .filter((e) => this.meta[e.hash]?.enabled !== false)
      .filter(
        (e) => e.delegate.supportedMethod.includes("search") && (e.delegate.supportedSearchType ?? []).includes(type),
      )
      .map((e) => ({ platform: e.delegate.platform }));
  }

  listLyricSearchPlugins(): Array<{ platform: string }> {
    return this.listSearchPlugins("lyric");
  }
}
