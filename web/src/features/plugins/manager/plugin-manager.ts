// The plugin manager: the user's source scripts on disk, one sandboxed worker
// per script, the delegates they declare, per-delegate settings, updates, and
// the dispatch of every plugin call. Every window has one; only the main
// window moves legacy scripts and writes the meta file, the list cache and
// the active source, and the other windows load their workers on first use.
import { compareVersions } from "compare-versions";
import { nanoid } from "nanoid";
import { settingOf, type AppConfig, type SettingsPatch } from "@/shared/config/default-app-config";
import type { MusicItem } from "@/shared/music/records";
import { joinPath } from "@/shared/path/paths";
import { getMediaSource as resolveMediaSource, type MediaSourceHost } from "../adapters/media-source";
import { methodAdapters, type AdapterContext } from "../adapters/method-adapters";
import {
  classifyFailure,
  LxRuntimeError,
  lxError,
  throwIfAborted,
  type LxFailure,
  type PluginUpdateAlert,
} from "../model/failure";
import type { PlainDelegate } from "../model/protocol";
import {
  isReservedSourceKey,
  RESERVED_PLATFORMS,
  type BuiltinPlugin,
  type BuiltinPluginRegistration,
  type LyricResult,
  type MediaSource,
  type MediaSourceRequest,
  type PluginCache,
  type PluginDelegate,
  type PluginManagerService,
  type PluginMeta,
  type PluginMetaMap,
  type PluginMethodCall,
  type PluginOperationResult,
  type PluginUpdateAlertEvent,
  type PluginUpdateAllResult,
} from "../model/types";
import type { PluginDiagnostic } from "../host/lx-worker-host";
import { computeSourceHash, scriptDisplayName } from "./script-identity";

export const PLUGIN_FOLDER = "qirvo-player-plugins";
export const LEGACY_FOLDER = "plugins";
export const META_FILE = ".plugin-meta.json";
export const CACHE_FILE = ".plugin-cache.json";
export const DOWNLOAD_TIMEOUT_MS = 20_000;

/** What the manager needs of a worker host. */
export interface ScriptHost {
  initialize(code: string): Promise<PlainDelegate[]>;
  callMethod(
    platform: string,
    method: string,
    args: unknown[],
    timeoutMs?: number,
    signal?: AbortSignal,
  ): Promise<unknown>;
  takeUpdateAlert(): PluginUpdateAlert | undefined;
  terminate(code?: LxFailure["code"]): void;
  /** How busy its worker was lately (0–1), and ending it for the memory bound. */
  readonly busyShare?: number;
  readonly isStopped?: boolean;
  /** False while a watchdog's end waits for the next call to start the worker again. */
  readonly isRunning?: boolean;
  endOverMemory?(): void;
}

/** After ending a script for memory, how long the next report waits (its memory takes a moment to go). */
export const MEMORY_END_PAUSE_MS = 10_000;

export interface ScriptHostHooks {
  onDiagnostic(record: PluginDiagnostic): void;
  onUpdateAlert(): void;
}

/** The manager's doors to files, settings, logs, the relay and workers. */
export interface ManagerEnvironment {
  isMainWindow: boolean;
  /** The user-data folder, or "" when none is known. */
  userDataFolder(): Promise<string>;
  readText(path: string): Promise<string | null>;
  writeText(path: string, text: string): Promise<boolean>;
  readDir(path: string): Promise<string[]>;
  remove(path: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  readConfig(): Promise<AppConfig>;
  patchConfig(patch: SettingsPatch): void;
  /** A plugin diagnostic for the diagnostics log. */
  logDiagnostic(level: PluginDiagnostic["level"], text: string): void;
  /** GET through the relay (public targets only); rejects with a failure text. */
  httpGet(url: string, timeoutMs: number): Promise<{ statusCode: number; body: unknown }>;
  startHost(hooks: ScriptHostHooks): ScriptHost;
  readCache(): unknown;
  writeCache(cache: PluginCache): void;
  setActiveGlobal(hash: string): void;
  getActiveGlobal(): string | undefined;
  /** The song's `matchedArtwork` store for the built-in plugins. */
  getMatchedArtwork(platform: string, id: string): Promise<string | null>;
  setMatchedArtwork(platform: string, id: string, artwork: string): Promise<void>;
}

export interface PluginEntry {
  hash: string;
  sourceHash: string;
  host: ScriptHost | null;
  instance: BuiltinPlugin | null;
  delegate: PluginDelegate;
  filePath: string;
}

const MAIN_ONLY = "Only the main window manages plugins";

interface Parsed {
  host: ScriptHost;
  entries: PluginEntry[];
  sourceName: string;
}

export class PluginManager implements PluginManagerService {
  private readonly plugins = new Map<string, PluginEntry>();
  private readonly builtinPlugins = new Map<string, BuiltinPlugin>();
  private meta: PluginMetaMap = {};
  private pluginFolder = "";
  private legacyFolder = "";
  private metaPath = "";
  private cachePath = "";
  private readonly listListeners = new Set<(plugins: PluginDelegate[]) => void>();
  private readonly alertListeners = new Set<(alert: PluginUpdateAlertEvent) => void>();
  private readonly initialized: Promise<void>;
  private scriptsLoaded: Promise<void> | undefined;
  private lastMemoryEnd = -Infinity;

  constructor(
    private readonly env: ManagerEnvironment,
    private readonly builtins: readonly BuiltinPluginRegistration[] = [],
  ) {
    this.initialized = this.initialize().catch((error) =>
      console.error("[PluginManager] Initialization failed:", error),
    );
    if (env.isMainWindow) void this.ready();
  }

  /** Start-up finished: in the main window at once, elsewhere on the first use that needs the scripts. */
  ready(): Promise<void> {
    this.scriptsLoaded ??= this.initialized
      .then(() => (this.pluginFolder ? this.loadScripts() : undefined))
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
    this.pluginFolder = joinPath(userData, PLUGIN_FOLDER);
    this.legacyFolder = joinPath(userData, LEGACY_FOLDER);
    this.metaPath = joinPath(userData, META_FILE);
    this.cachePath = joinPath(userData, CACHE_FILE);
    if (this.env.isMainWindow) await this.env.mkdir(this.pluginFolder).catch(() => {});
    const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
    const active = settingOf(config, "plugin.activeSourceHash");
    if (typeof active === "string") this.settingActive = active;
    await this.loadMeta();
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
    this.builtinPlugins.set(platform, instance);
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
    this.plugins.set(platform, { hash: platform, sourceHash: platform, host: null, instance, delegate, filePath: "" });
    this.announceListChange();
  }

  private autoMatchCover = true;
  /** "plugin.activeSourceHash" as read at start. */
  private settingActive = "";

  private async loadScripts(): Promise<void> {
    const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
    this.autoMatchCover = settingOf(config, "playMusic.autoMatchCover") !== false;
    if (this.env.isMainWindow) await this.moveLegacyScripts();
    const names = (await this.env.readDir(this.pluginFolder).catch(() => [])) ?? [];
    let loaded = 0;
    for (const name of names) {
      if (!name.toLowerCase().endsWith(".js")) continue;
      const path = joinPath(this.pluginFolder, name);
      try {
        const code = await this.env.readText(path);
        if (!code) continue;
        const sourceHash = await computeSourceHash(code);
        if (this.entriesOf(sourceHash).length > 0) continue;
        const parsed = await this.parsePluginCode(code, sourceHash, path);
        if (!parsed) continue;
        for (const entry of parsed.entries) if (!this.plugins.has(entry.hash)) this.plugins.set(entry.hash, entry);
        loaded += 1;
      } catch (error) {
        console.error("[PluginManager] Failed to load plugin file " + name + ":", error);
      }
    }
    console.log("[PluginManager] Loaded " + loaded + " plugins");
    if (this.env.isMainWindow) {
      let max = -1;
      for (const m of Object.values(this.meta)) if (typeof m.order === "number" && m.order > max) max = m.order;
      let added = false;
      for (const entry of this.plugins.values()) {
        if (typeof this.meta[entry.hash]?.order === "number") continue;
        this.meta[entry.hash] = { ...this.meta[entry.hash], order: ++max };
        added = true;
      }
      if (added) await this.saveMeta();
    }
    const stored = settingOf(config, "plugin.activeSourceHash");
    const active = typeof stored === "string" ? stored : "";
    if (active && this.entriesOf(active).length > 0) this.env.setActiveGlobal(active);
    else {
      const first = this.firstScriptEntry();
      if (first) this.writeActive(first.sourceHash);
    }
    this.writeCache();
  }

  private async moveLegacyScripts(): Promise<void> {
    const names = (await this.env.readDir(this.legacyFolder).catch(() => [])) ?? [];
    for (const name of names) {
      if (!name.toLowerCase().endsWith(".js")) continue;
      const from = joinPath(this.legacyFolder, name);
      const code = await this.env.readText(from).catch(() => null);
      if (!code) {
        await this.env.remove(from).catch(() => {});
        continue;
      }
      if (await this.env.writeText(this.newScriptPath(), code)) await this.env.remove(from).catch(() => {});
      else console.error("[PluginManager] Migrate legacy plugin failed " + name + ":", "write failed");
    }
  }

  private newScriptPath(): string {
    return joinPath(this.pluginFolder, nanoid() + ".js");
  }

  // ---- parsing ---------------------------------------------------------------------

  private async parsePluginCode(code: string, sourceHash: string, filePath: string): Promise<Parsed | null> {
    let host: ScriptHost | undefined;
    // The script's name for the diagnostics log, known once it has loaded.
    let name = "";
    try {
      host = this.env.startHost({
        onDiagnostic: (record) => this.writeDiagnostic(sourceHash, record, name),
        onUpdateAlert: () => this.deliverUpdateAlerts(),
      });
      const plain = await host.initialize(code);
      if (plain.length === 0) {
        host.terminate();
        return null;
      }
      const sourceName = scriptDisplayName(code, filePath);
      name = sourceName;
      const entries: PluginEntry[] = [];
      for (const d of plain) {
        // A source under a built-in source's key is not a script's to serve.
        if (isReservedSourceKey(d.lxSourceKey)) continue;
        let platform = String(d.platform);
        // Names of built-in sources are not a script's to take.
        if (RESERVED_PLATFORMS.has(platform) || this.builtinPlugins.has(platform))
          platform = sourceName + "-" + (d.lxSourceKey ?? platform);
        const hash = sourceHash + ":" + platform;
        const delegate: PluginDelegate = {
          ...d,
          lxQualities: d.lxQualities as PluginDelegate["lxQualities"],
          platform,
          hash,
          path: filePath,
          _path: "",
          sourceHash,
          sourceName,
        };
        const entry: PluginEntry = { hash, sourceHash, host, instance: null, delegate, filePath };
        const same = entries.findIndex((e) => e.hash === hash);
        if (same >= 0) entries[same] = entry;
        else entries.push(entry);
      }
      if (entries.length === 0) {
        host.terminate();
        return null;
      }
      return { host, entries, sourceName };
    } catch (error) {
      host?.terminate();
      const failure = error instanceof LxRuntimeError ? error.failure : { code: "worker-unavailable" as const };
      this.writeDiagnostic(sourceHash, { event: "worker-error", level: "warn", failure });
      return null;
    }
  }

  /** Which code came and went, for the diagnostics log. */
  private logChange(record: Record<string, unknown>): void {
    try {
      this.env.logDiagnostic("info", JSON.stringify(record));
    } catch {
      /* ignored */
    }
  }

  private writeDiagnostic(sourceHash: string, record: PluginDiagnostic, sourceName = ""): void {
    try {
      this.env.logDiagnostic(
        record.level,
        JSON.stringify({
          sourceHash,
          ...(sourceName ? { sourceName: sourceName.slice(0, 100) } : {}),
          event: record.event,
          level: record.level,
          failure: record.failure,
        }),
      );
    } catch {
      /* ignored */
    }
  }

  // ---- meta, cache, active source -------------------------------------------------------

  private async loadMeta(): Promise<void> {
    try {
      const text = await this.env.readText(this.metaPath);
      const parsed: unknown = text ? JSON.parse(text) : {};
      this.meta = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as PluginMetaMap) : {};
    } catch (error) {
      console.error("[PluginManager] Failed to load plugin meta:", error);
      this.meta = {};
    }
  }

  private async saveMeta(): Promise<void> {
    if (!this.env.isMainWindow || !this.metaPath) return;
    const ok = await this.env.writeText(this.metaPath, JSON.stringify(this.meta)).catch(() => false);
    if (!ok) console.error("[PluginManager] Failed to save plugin meta:", this.metaPath);
  }

  private writeCache(): void {
    if (!this.env.isMainWindow) return;
    const cache: PluginCache = { plugins: this.delegates() };
    try {
      this.env.writeCache(cache);
    } catch (error) {
      console.error("[PluginManager] Failed to update cache:", error);
    }
    if (this.cachePath) void this.env.writeText(this.cachePath, JSON.stringify(cache)).catch(() => {});
  }

  private writeActive(sourceHash: string): void {
    this.env.setActiveGlobal(sourceHash);
    if (!this.env.isMainWindow) return;
    try {
      this.env.patchConfig({ "plugin.activeSourceHash": sourceHash });
    } catch {
      /* ignored */
    }
  }

  private announceListChange(): void {
    this.writeCache();
    this.deliverUpdateAlerts();
    const list = this.delegates();
    for (const listener of [...this.listListeners]) {
      try {
        listener(list);
      } catch (error) {
        console.error("[PluginManager] Listener error:", error);
      }
    }
  }

  private deliverUpdateAlerts(): void {
    if (this.alertListeners.size === 0) return;
    const seen = new Set<ScriptHost>();
    for (const entry of this.plugins.values()) {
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

  // ---- lookups ----------------------------------------------------------------------------

  private delegates(): PluginDelegate[] {
    return [...this.plugins.values()].map((e) => e.delegate);
  }

  private entriesOf(sourceHash: string): PluginEntry[] {
    return [...this.plugins.values()].filter((e) => e.sourceHash === sourceHash);
  }

  private firstScriptEntry(): PluginEntry | undefined {
    return [...this.plugins.values()].find((e) => !this.isBuiltinPlugin(e));
  }

  isBuiltinPlugin(entry: PluginEntry): boolean {
    return entry.instance !== null && entry.host === null;
  }

  getPluginsBySourceHash(sourceHash: string): PluginEntry[] {
    return this.entriesOf(sourceHash);
  }

  findPluginByPlatform(platform: string): PluginEntry | undefined {
    // A built-in source is found by its own entry, never by what a script declares.
    if (this.builtinPlugins.has(platform)) return this.plugins.get(platform);
    const matching = [...this.plugins.values()].filter(
      (e) => !this.isBuiltinPlugin(e) && (e.delegate.platform === platform || e.delegate.lxSourceKey === platform),
    );
    const active = this.getActiveSourceHash();
    return (
      matching.find((e) => active !== "" && e.sourceHash === active) ??
      matching.find((e) => this.meta[e.hash]?.enabled !== false) ??
      matching[0]
    );
  }

  /**
   * What a script may be handed: never a song of a built-in source (refused
   * with "invalid-request") and never a file path of this computer (a
   * downloaded song's `localPath` is left out, also inside its `raw` copy).
   */
  private argsForScript(args: unknown[]): unknown[] {
    const own = (value: unknown): value is Record<string, unknown> =>
      typeof value === "object" && value !== null && !Array.isArray(value);
    const withoutPath = (value: Record<string, unknown>) => {
      if (!("localPath" in value)) return value;
      const { localPath: _path, ...rest } = value;
      return rest;
    };
    return args.map((arg) => {
      if (!own(arg)) return arg;
      if (
        typeof arg.platform === "string" &&
        (RESERVED_PLATFORMS.has(arg.platform) || this.builtinPlugins.has(arg.platform))
      ) {
        throw lxError("invalid-request");
      }
      const copy = { ...withoutPath(arg) };
      for (const key of ["raw", "musicInfo"])
        if (own(copy[key])) copy[key] = withoutPath(copy[key] as Record<string, unknown>);
      return copy;
    });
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

  // ---- the service -------------------------------------------------------------------------

  async callPluginMethod(call: PluginMethodCall): Promise<unknown> {
    await this.ready();
    throwIfAborted(call.signal);
    const entry =
      (call.hash ? this.plugins.get(call.hash) : undefined) ??
      (call.platform !== undefined ? this.findPluginByPlatform(call.platform) : undefined);
    if (!entry) throw lxError("plugin-not-found");
    const adapter = methodAdapters[call.method];
    const args = call.args ?? [];
    const ctx: AdapterContext = { platform: entry.delegate.platform, builtin: this.isBuiltinPlugin(entry) };
    const implemented = entry.instance
      ? typeof (entry.instance as Record<string, unknown>)[call.method] === "function"
      : entry.delegate.supportedMethod.includes(call.method);
    if (!implemented) {
      if (adapter?.fallback) return adapter.fallback(args, ctx);
      throw new Error("[PluginManager] Method " + call.method + " not implemented by " + entry.delegate.platform);
    }
    const prepared = adapter?.beforeCall ? adapter.beforeCall(args) : args;
    let result: unknown;
    if (entry.instance) {
      result = await (entry.instance[call.method] as (...a: unknown[]) => unknown).apply(entry.instance, prepared);
    } else {
      const scriptArgs = this.argsForScript(prepared);
      result = await entry.host!.callMethod(
        entry.delegate.platform,
        call.method,
        scriptArgs,
        call.timeoutMs,
        call.signal,
      );
    }
    throwIfAborted(call.signal);
    return adapter ? adapter.afterCall(result, args, ctx) : result;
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
    if (this.entriesOf(sourceHash).length > 0) return { success: false, message: "Plugin already installed" };
    const path = this.newScriptPath();
    if (!(await this.env.writeText(path, code))) return { success: false, message: "Unable to write plugin file" };
    let parsed: Parsed | null = null;
    try {
      parsed = await this.parsePluginCode(code, sourceHash, path);
      if (!parsed) {
        await this.env.remove(path).catch(() => {});
        return { success: false, message: "Failed to parse plugin" };
      }
      const config = await this.env.readConfig().catch(() => ({}) as Record<string, unknown>);
      const installed = [
        ...new Set(
          [...this.plugins.values()]
            .filter((e) => !this.isBuiltinPlugin(e) && e.delegate.sourceName === parsed!.sourceName)
            .map((e) => e.sourceHash),
        ),
      ];
      if (installed.length > 0 && settingOf(config, "plugin.notCheckPluginVersion") !== true) {
        const old = this.entriesOf(installed[0])[0].delegate.version;
        const fresh = parsed.entries[0].delegate.version;
        if (old && fresh && compareVersions(old, fresh) > 0) throw new Error("Existing version " + old + " > " + fresh);
      }
      for (const sh of installed) await this.removeScript(sh, false);
      for (const entry of parsed.entries) this.plugins.set(entry.hash, entry);
      this.logChange({ event: "script-installed", sourceHash, replaced: installed });
      this.writeActive(sourceHash);
      this.announceListChange();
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
    const entries = this.entriesOf(sourceHash);
    const hosts = new Set(entries.map((e) => e.host));
    for (const host of hosts) host?.terminate();
    const files = new Set(entries.map((e) => e.filePath).filter(Boolean));
    for (const file of files) {
      await this.env
        .remove(file)
        .catch((error) => console.error("[PluginManager] Failed to remove plugin file " + file + ":", error));
    }
    for (const entry of entries) {
      this.plugins.delete(entry.hash);
      if (dropMeta) delete this.meta[entry.hash];
    }
  }

  async uninstallPlugin(hashOrSourceHash: string): Promise<PluginOperationResult> {
    if (!this.env.isMainWindow) return { success: false, message: MAIN_ONLY };
    await this.ready();
    const entry =
      this.plugins.get(hashOrSourceHash) ?? [...this.plugins.values()].find((e) => e.sourceHash === hashOrSourceHash);
    if (!entry) return { success: false, message: "Plugin not found" };
    if (this.entriesOf(entry.sourceHash).some((e) => this.isBuiltinPlugin(e)))
      return { success: false, message: "Cannot uninstall builtin plugin" };
    const wasActive = this.getActiveSourceHash() === entry.sourceHash;
    await this.removeScript(entry.sourceHash, true);
    await this.saveMeta();
    if (wasActive) this.writeActive(this.firstScriptEntry()?.sourceHash ?? "");
    this.announceListChange();
    return { success: true };
  }

  async updatePlugin(hash: string): Promise<PluginOperationResult> {
    if (!this.env.isMainWindow) return { success: false, message: MAIN_ONLY };
    await this.ready();
    let parsed: Parsed | null = null;
    let newPath = "";
    let committed = false;
    try {
      const entry = this.plugins.get(hash);
      if (!entry || this.isBuiltinPlugin(entry)) return { success: false, message: "Plugin not found" };
      const oldEntries = this.entriesOf(entry.sourceHash);
      const srcUrl = oldEntries.map((e) => e.delegate.srcUrl).find((u) => typeof u === "string" && u !== "");
      if (!srcUrl) return { success: false, message: "Plugin has no srcUrl for update" };
      // Updates replace code without asking: only over an authenticated road.
      if (!/^https:\/\//i.test(srcUrl)) return { success: false, message: "Plugin update address must use https" };
      const code = await this.downloadText(srcUrl);
      const sourceHash = code ? await computeSourceHash(code) : "";
      if (!sourceHash || sourceHash === entry.sourceHash) return { success: false, message: "No update available" };
      newPath = this.newScriptPath();
      parsed = await this.parsePluginCode(code, sourceHash, newPath);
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
      if (this.plugins.get(hash) !== entry || this.entriesOf(sourceHash).length > 0)
        return { success: false, message: "Plugin changed while updating" };
      const wasActive = this.getActiveSourceHash() === entry.sourceHash;
      await this.removeScript(entry.sourceHash, false);
      for (const old of oldEntries) {
        const fresh = parsed.entries.find((e) => e.delegate.platform === old.delegate.platform);
        if (fresh && this.meta[old.hash]) {
          this.meta[fresh.hash] = this.meta[old.hash];
          delete this.meta[old.hash];
        }
      }
      for (const e of parsed.entries) this.plugins.set(e.hash, e);
      committed = true;
      this.logChange({ event: "script-updated", from: entry.sourceHash, to: sourceHash, srcUrl });
      if (wasActive) this.writeActive(sourceHash);
      await this.saveMeta();
      this.announceListChange();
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
    for (const entry of this.plugins.values()) {
      if (this.isBuiltinPlugin(entry) || !entry.delegate.srcUrl || firstBySource.has(entry.sourceHash)) continue;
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

  async getAllPlugins(): Promise<PluginDelegate[]> {
    await this.ready();
    return this.delegates();
  }

  setActiveSourceHash(sourceHash: string): void {
    this.writeActive(sourceHash);
    this.announceListChange();
  }

  getActiveSourceHash(): string {
    return this.env.getActiveGlobal() ?? this.settingActive;
  }

  async setPluginMeta(hash: string, meta: Partial<PluginMeta>): Promise<void> {
    await this.batchSetPluginMeta([{ hash, meta }]);
  }

  /**
   * The settings change only once the meta file holds them: a failed write
   * rejects and leaves the settings in memory as they were, so a page never
   * shows a change that would be gone at the next start.
   */
  async batchSetPluginMeta(entries: Array<{ hash: string; meta: Partial<PluginMeta> }>): Promise<void> {
    await this.ready();
    const next: PluginMetaMap = { ...this.meta };
    for (const { hash, meta } of entries) next[hash] = { ...next[hash], ...meta };
    if (this.env.isMainWindow && this.metaPath) {
      const ok = await this.env.writeText(this.metaPath, JSON.stringify(next)).catch(() => false);
      if (!ok) {
        console.error("[PluginManager] Failed to save plugin meta:", this.metaPath);
        throw new Error("Failed to save plugin meta");
      }
    }
    this.meta = next;
  }

  async getAllPluginMeta(): Promise<PluginMetaMap> {
    await this.ready();
    return { ...this.meta };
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
    delegateByHash: (hash) => this.plugins.get(hash)?.delegate,
    pluginMeta: (hash) => this.meta[hash],
    findDelegateByPlatform: (platform) => this.findPluginByPlatform(platform)?.delegate,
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
    this.listListeners.add(listener);
    return () => this.listListeners.delete(listener);
  }

  onPluginUpdateAlert(listener: (alert: PluginUpdateAlertEvent) => void): () => void {
    this.alertListeners.add(listener);
    this.deliverUpdateAlerts();
    return () => this.alertListeners.delete(listener);
  }

  /**
   * The web process passed the scripts' memory bound. Which worker holds the
   * memory cannot be told from here, so one script is ended per report
   * (then a pause lets its memory go): the one whose worker was busiest
   * lately (a script that allocates keeps its thread busy), else the one
   * started last. Its calls fail with "worker-unavailable" from then on.
   */
  onScriptMemoryExceeded(now: number = performance.now()): void {
    if (now - this.lastMemoryEnd < MEMORY_END_PAUSE_MS) return;
    const hosts = [...new Set([...this.plugins.values()].map((e) => e.host))].filter(
      (h): h is ScriptHost => !!h && !h.isStopped && h.isRunning !== false && !!h.endOverMemory,
    );
    if (hosts.length === 0) return;
    let chosen = hosts[hosts.length - 1];
    for (const host of hosts) if ((host.busyShare ?? 0) > (chosen.busyShare ?? 0)) chosen = host;
    this.lastMemoryEnd = now;
    const entry = [...this.plugins.values()].find((e) => e.host === chosen);
    console.warn("[PluginManager] Scripts passed their memory bound; ended:", entry?.delegate.sourceName ?? "");
    chosen.endOverMemory!();
  }

  /** Ends every worker (the window goes away). */
  dispose(): void {
    for (const entry of this.plugins.values()) entry.host?.terminate();
  }
}

function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== ""
    ? message
    : typeof error === "string" && error !== ""
      ? error
      : "Unknown error";
}
