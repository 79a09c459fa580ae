// The plugin manager: the user's source scripts on disk, one sandboxed worker
// per script, the delegates they declare, per-delegate settings, updates, and
// the dispatch of every plugin call. Every window has one; only the main
// window moves legacy scripts and writes the meta file, the list cache and
// the active source, and the other windows load their workers on first use.
//
// This class is the service the windows call; it puts together the registry
// of sources, the script loader and folder, the installer, the meta file, the
// events, the active source, the method calls and the memory guard.
import { settingOf } from "@/shared/config/default-app-config";
import type { MusicItem } from "@/shared/music/records";
import { joinPath } from "@/shared/path/paths";
import { getMediaSource as resolveMediaSource, type MediaSourceHost } from "../adapter/media-source";
import { classifyFailure } from "../model/failure";
import type {
  BuiltinPluginRegistration,
  LyricResult,
  MediaSource,
  MediaSourceRequest,
  PluginCache,
  PluginDelegate,
  PluginManagerService,
  PluginMeta,
  PluginMetaMap,
  PluginMethodCall,
  PluginOperationResult,
  PluginUpdateAlertEvent,
  PluginUpdateAllResult,
} from "../model/types";
import { ActiveSource } from "./active-source";
import {
  CACHE_FILE,
  LEGACY_FOLDER,
  META_FILE,
  PLUGIN_FOLDER,
  type ManagerEnvironment,
  type PluginEntry,
  type PluginPaths,
} from "./manager-environment";
import { ScriptMemoryGuard } from "./memory-guard";
import { PluginMetaFile } from "./meta-file";
import { PluginCalls } from "./plugin-calls";
import { PluginEvents } from "./plugin-events";
import { PluginRegistry } from "./plugin-registry";
import { ScriptFolder } from "./script-folder";
import { ScriptInstaller } from "./script-installer";
import { ScriptLoader } from "./script-loader";

export * from "./manager-environment";

export class PluginManager implements PluginManagerService {
  private readonly paths: PluginPaths = { pluginFolder: "", legacyFolder: "", metaPath: "", cachePath: "" };
  private readonly active: ActiveSource;
  private readonly registry: PluginRegistry;
  private readonly metaFile: PluginMetaFile;
  private readonly events: PluginEvents;
  private readonly folder: ScriptFolder;
  private readonly installer: ScriptInstaller;
  private readonly calls: PluginCalls;
  private readonly memory: ScriptMemoryGuard;
  private readonly initialized: Promise<void>;
  private scriptsLoaded: Promise<void> | undefined;

  constructor(
    private readonly env: ManagerEnvironment,
    private readonly builtins: readonly BuiltinPluginRegistration[] = [],
  ) {
    this.active = new ActiveSource(env);
    this.registry = new PluginRegistry(() => this.active.get());
    this.metaFile = new PluginMetaFile(env, this.registry, this.paths);
    this.events = new PluginEvents(env, this.registry, this.paths);
    const loader = new ScriptLoader(env, this.registry, () => this.events.deliverUpdateAlerts());
    this.folder = new ScriptFolder(env, this.paths, this.registry, loader, this.metaFile, this.events, this.active);
    this.installer = new ScriptInstaller({
      env,
      paths: this.paths,
      registry: this.registry,
      loader,
      metaFile: this.metaFile,
      events: this.events,
      active: this.active,
      ready: () => this.ready(),
    });
    this.calls = new PluginCalls(this.registry, () => this.ready());
    this.memory = new ScriptMemoryGuard(this.registry);
    this.initialized = this.initialize().catch((error) =>
      console.error("[PluginManager] Initialization failed:", error),
    );
    if (env.isMainWindow) void this.ready();
  }

  /** Start-up finished: in the main window at once, elsewhere on the first use that needs the scripts. */
  ready(): Promise<void> {
    this.scriptsLoaded ??= this.initialized
      .then(() => (this.paths.pluginFolder ? this.loadScripts() : undefined))
      .catch((error) => console.error("[PluginManager] Initialization failed:", error));
    return this.scriptsLoaded;
  }

  // ---- start-up ------------------------------------------------------------------

  private async initialize(): Promise<void> {
    const userData = await this.env.userDataFolder();
    if (!userData) {
      console.warn("[PluginManager] Unable to resolve userData path, skip disk loading");
      return;
    }
    this.paths.pluginFolder = joinPath(userData, PLUGIN_FOLDER);
    this.paths.legacyFolder = joinPath(userData, LEGACY_FOLDER);
    this.paths.metaPath = joinPath(userData, META_FILE);
    this.paths.cachePath = joinPath(userData, CACHE_FILE);
    if (this.env.isMainWindow) await this.env.mkdir(this.paths.pluginFolder).catch(() => {});
    const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
    const active = settingOf(config, "plugin.activeSourceHash");
    if (typeof active === "string") this.active.setting = active;
    await this.metaFile.load();
    for (const registration of this.builtins) this.registerBuiltin(registration);
  }

  private registerBuiltin(registration: BuiltinPluginRegistration): void {
    const instance = registration.create({
      callPluginMethod: (call) => this.callPluginMethod(call),
      listSearchPlugins: (type) => this.listSearchPlugins(type),
      autoMatchCover: () => this.autoMatchCover,
      getMatchedArtwork: (platform, id) => this.env.getMatchedArtwork(platform, id).catch(() => null),
      setMatchedArtwork: (platform, id, artwork) => this.env.setMatchedArtwork(platform, id, artwork),
    });
    const platform = registration.platform;
    const methods = ["getMediaSource", "getLyric", "importMusicItem", "importMusicSheet", "getMusicInfo"].filter(
      (m) => typeof (instance as Record<string, unknown>)[m] === "function",
    );
    this.registry.builtinPlugins.set(platform, instance);
    const delegate: PluginDelegate = {
      platform,
      defaultSearchType: "music",
      supportedSearchType: [],
      supportedMethod: methods,
      hash: platform,
      sourceHash: platform,
      path: "",
      _path: "",
    };
    this.registry.plugins.set(platform, {
      hash: platform,
      sourceHash: platform,
      host: null,
      instance,
      delegate,
      filePath: "",
    });
    this.events.announceListChange();
  }

  private autoMatchCover = true;

  private async loadScripts(): Promise<void> {
    const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
    this.autoMatchCover = settingOf(config, "playMusic.autoMatchCover") !== false;
    await this.folder.load(config);
  }

  // ---- lookups ----------------------------------------------------------------------------

  isBuiltinPlugin(entry: PluginEntry): boolean {
    return this.registry.isBuiltinPlugin(entry);
  }

  getPluginsBySourceHash(sourceHash: string): PluginEntry[] {
    return this.registry.entriesOf(sourceHash);
  }

  findPluginByPlatform(platform: string): PluginEntry | undefined {
    return this.registry.findPluginByPlatform(platform);
  }

  listSearchPlugins(type: string): Array<{ platform: string }> {
    return this.registry.listSearchPlugins(type);
  }

  listLyricSearchPlugins(): Array<{ platform: string }> {
    return this.registry.listLyricSearchPlugins();
  }

  // ---- the service -------------------------------------------------------------------------

  callPluginMethod(call: PluginMethodCall): Promise<unknown> {
    return this.calls.callPluginMethod(call);
  }

  installPlugin(location: string, options: { allowInsecure?: boolean } = {}): Promise<PluginOperationResult> {
    return this.installer.installPlugin(location, options);
  }

  installPluginFromCode(code: string): Promise<PluginOperationResult> {
    return this.installer.installPluginFromCode(code);
  }

  uninstallPlugin(hashOrSourceHash: string): Promise<PluginOperationResult> {
    return this.installer.uninstallPlugin(hashOrSourceHash);
  }

  updatePlugin(hash: string): Promise<PluginOperationResult> {
    return this.installer.updatePlugin(hash);
  }

  updateAllPlugins(): Promise<PluginUpdateAllResult> {
    return this.installer.updateAllPlugins();
  }

  async getAllPlugins(): Promise<PluginDelegate[]> {
    await this.ready();
    return this.registry.delegates();
  }

  setActiveSourceHash(sourceHash: string): void {
    this.active.write(sourceHash);
    this.events.announceListChange();
  }

  getActiveSourceHash(): string {
    return this.active.get();
  }

  async setPluginMeta(hash: string, meta: Partial<PluginMeta>): Promise<void> {
    await this.batchSetPluginMeta([{ hash, meta }]);
  }

  async batchSetPluginMeta(entries: Array<{ hash: string; meta: Partial<PluginMeta> }>): Promise<void> {
    await this.ready();
    await this.metaFile.batchSet(entries);
  }

  async getAllPluginMeta(): Promise<PluginMetaMap> {
    await this.ready();
    return { ...this.registry.meta };
  }

  getCachedPlugins(): PluginDelegate[] | null {
    const cache = this.env.readCache();
    if (!cache || typeof cache !== "object" || !Array.isArray((cache as PluginCache).plugins)) return null;
    return (cache as PluginCache).plugins;
  }

  getMediaSource(request: MediaSourceRequest): Promise<MediaSource | null> {
    return resolveMediaSource(this.mediaHost, request);
  }

  private readonly mediaHost: MediaSourceHost = {
    ready: () => this.ready(),
    callPluginMethod: (call) => this.callPluginMethod(call),
    delegateByHash: (hash) => this.registry.plugins.get(hash)?.delegate,
    pluginMeta: (hash) => this.registry.meta[hash],
    findDelegateByPlatform: (platform) => this.registry.findPluginByPlatform(platform)?.delegate,
  };

  /** The song's own plugin's lyric (the cross-source lookup plugs in here). */
  async getLyric(musicItem: MusicItem): Promise<LyricResult | null> {
    try {
      return (await this.callPluginMethod({
        platform: musicItem.platform,
        method: "getLyric",
        args: [musicItem],
      })) as LyricResult | null;
    } catch (error) {
      const failure = classifyFailure(error);
      if (failure.code !== "plugin-not-found") console.warn("[PluginManager] getLyric failed:", failure);
      return null;
    }
  }

  onPluginListChanged(listener: (plugins: PluginDelegate[]) => void): () => void {
    return this.events.onPluginListChanged(listener);
  }

  onPluginUpdateAlert(listener: (alert: PluginUpdateAlertEvent) => void): () => void {
    return this.events.onPluginUpdateAlert(listener);
  }

  /** Ends one script for the scripts' memory bound (see `ScriptMemoryGuard`). */
  onScriptMemoryExceeded(now: number = performance.now()): void {
    this.memory.onScriptMemoryExceeded(now);
  }

  /** Ends every worker (the window goes away). */
  dispose(): void {
    for (const entry of this.registry.plugins.values()) entry.host?.terminate();
  }
}
