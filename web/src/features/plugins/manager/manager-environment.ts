// What the plugin manager stands on: its files' names, the worker host it
// drives, the doors to files, settings, logs and the relay it is given, and
// the record of one source it serves.
import { nanoid } from "nanoid";
import type { AppConfig, SettingsPatch } from "@/shared/config/default-app-config";
import { joinPath } from "@/shared/path/paths";
import type { LxFailure, PluginUpdateAlert } from "../model/failure";
import type { PlainDelegate } from "../model/protocol";
import type { BuiltinPlugin, PluginCache, PluginDelegate } from "../model/types";
import type { PluginDiagnostic } from "../host/lx-worker-host";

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

/** Where the manager's files are; empty until the user-data folder is known. */
export interface PluginPaths {
  pluginFolder: string;
  legacyFolder: string;
  metaPath: string;
  cachePath: string;
}

/** A new script file's path in the plugin folder. */
export function newScriptPath(paths: PluginPaths): string {
  return joinPath(paths.pluginFolder, nanoid() + ".js");
}

export const MAIN_ONLY = "Only the main window manages plugins";

export function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== ""
    ? message
    : typeof error === "string" && error !== ""
      ? error
      : "Unknown error";
}
