// Every window's plugin manager under
// "@infra/plugin-manager", over the shell's files and relay and the window's
// settings, logger and media metadata, which the composition hands over.
import { settingOf, type AppConfig, type SettingsPatch } from "@/shared/config/default-app-config";
import { globalContext, globalContextReady, invokeCommand, listenEvent, pageWindowLabel } from "@/shared/infra/bridge";
import { LogLevel } from "@/shared/music/records";
import { buildLogEntry, type LogEntry } from "@/shared/logger/renderer-logger";
import { putService } from "@/shared/services";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { ensureFolder, readTextFile, removePath, writeTextFile } from "@/shared/store/file-routines";
import { LxWorkerHost } from "../host/lx-worker-host";
import type { BuiltinPluginRegistration } from "../model/types";
import { PluginManager, type ManagerEnvironment } from "../manager/plugin-manager";
import type { LxWorkerLink } from "../worker/sandbox-frame";
import "./service-keys";

declare global {
  interface Window {
    __qirvoActiveSourceHash?: string;
  }
}

const LEVELS = { debug: LogLevel.Debug, info: LogLevel.Info, warn: LogLevel.Warn, error: LogLevel.Error } as const;

// The sandbox module carries the worker's whole bundle as text: it is loaded
// when the first script starts, not with every page. Messages wait for it.
function startSandboxLater(): LxWorkerLink {
  const queue: unknown[] = [];
  let real: LxWorkerLink | undefined;
  let ended = false;
  const link: LxWorkerLink = {
    post: (message) => (real ? real.post(message) : void queue.push(message)),
    onMessage: () => {},
    onError: () => {},
    terminate() {
      ended = true;
      real?.terminate();
    },
  };
  import("../worker/sandbox-frame").then(
    ({ startSandboxedWorker }) => {
      if (ended) return;
      real = startSandboxedWorker();
      real.onMessage = (data) => link.onMessage(data);
      real.onError = () => link.onError();
      for (const message of queue.splice(0)) real.post(message);
    },
    () => link.onError(),
  );
  return link;
}

/** What the manager uses of this window's other service objects. */
export interface PluginManagerWiring {
  /** The current settings object ({} without a settings service). */
  readConfig(): Promise<AppConfig>;
  patchConfig(patch: SettingsPatch): void;
  /** One entry for the diagnostics log. */
  log(entry: LogEntry): void;
  getMeta(platform: string, id: string): Promise<{ matchedArtwork?: unknown } | null | undefined>;
  setMeta(platform: string, id: string, patch: { matchedArtwork: string }): Promise<unknown>;
}

export function shellManagerEnvironment(wiring: PluginManagerWiring): ManagerEnvironment {
  return {
    isMainWindow: pageWindowLabel === "main",
    async userDataFolder() {
      await globalContextReady();
      const folder = globalContext().appPath?.userData;
      return typeof folder === "string" ? folder : "";
    },
    readText: readTextFile,
    writeText: writeTextFile,
    async readDir(path) {
      try {
        const names = await invokeCommand("fs_read_dir", { path });
        return Array.isArray(names) ? names.filter((n): n is string => typeof n === "string") : [];
      } catch {
        return [];
      }
    },
    remove: removePath,
    mkdir: ensureFolder,
    readConfig: () => wiring.readConfig(),
    patchConfig: (patch) => wiring.patchConfig(patch),
    logDiagnostic(level, text) {
      wiring.log(buildLogEntry(LEVELS[level], ["[lx-plugin]", text]));
    },
    async httpGet(url, timeoutMs) {
      const reply = await invokeCommand("http_request", {
        url,
        options: { method: "GET", timeout: timeoutMs, responseType: "text" },
        publicOnly: true,
      });
      if (!reply) throw "worker-unavailable";
      return reply;
    },
    startHost: (hooks) =>
      new LxWorkerHost({
        start: startSandboxLater,
        hooks,
        helperConfig: async () => settingOf(await wiring.readConfig(), "plugin.helperConfig"),
      }),
    readCache: () => LocalJsonStorage.get(LOCAL_KEYS.pluginCache),
    writeCache: (cache) => LocalJsonStorage.set(LOCAL_KEYS.pluginCache, cache),
    setActiveGlobal: (hash) => {
      window.__qirvoActiveSourceHash = hash;
    },
    getActiveGlobal: () => window.__qirvoActiveSourceHash,
    async getMatchedArtwork(platform, id) {
      const meta = await wiring.getMeta(platform, id);
      return typeof meta?.matchedArtwork === "string" ? meta.matchedArtwork : null;
    },
    async setMatchedArtwork(platform, id, artwork) {
      await wiring.setMeta(platform, id, { matchedArtwork: artwork });
    },
  };
}

export function installPluginManagerBridge(
  builtins: readonly BuiltinPluginRegistration[],
  wiring: PluginManagerWiring,
): void {
  const manager = new PluginManager(shellManagerEnvironment(wiring), builtins);
  putService("@infra/plugin-manager", manager);
  // The shell's watch of the scripts' memory (see script_memory.h).
  void listenEvent("script-memory-exceeded", () => manager.onScriptMemoryExceeded());
}
