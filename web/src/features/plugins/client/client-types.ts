// The main window's plugin client as other features see it (in-page service
// "plugin-client").
import type { MusicItem } from "@/shared/music/records";
import type {
  LyricResult,
  MediaSource,
  MediaSourceRequest,
  PluginDelegate,
  PluginMeta,
  PluginMetaMap,
  PluginMethodCall,
  PluginOperationResult,
  PluginUpdateAlertEvent,
  PluginUpdateAllResult,
} from "../model/types";

export type SourceAvailabilityState = "checking" | "available" | "unavailable" | "unsupported";

export interface SourceAvailability {
  state: SourceAvailabilityState;
  message?: string;
  checkedAt: number;
}

export interface SourceCheckCounts {
  available: number;
  unavailable: number;
  unsupported: number;
}

export interface SourceGroup {
  sourceHash: string;
  name: string;
  version?: string;
  author?: string;
  description?: string;
  platformKeys: string[];
  platformNames: string[];
  supportedMethods: string[];
  srcUrl?: string;
  delegates: PluginDelegate[];
  enabled: boolean;
  isActive: boolean;
  order: number;
}

export interface PluginAdapters {
  getMediaSource(request: MediaSourceRequest): Promise<MediaSource | null>;
  getLyric(musicItem: MusicItem): Promise<LyricResult | null>;
}

export interface PluginManagerClient {
  setup(): Promise<void>;
  callPluginMethod(call: PluginMethodCall): Promise<unknown>;
  installPlugin(location: string, options?: { allowInsecure?: boolean }): Promise<PluginOperationResult>;
  installPluginFromCode(code: string): Promise<PluginOperationResult>;
  uninstallPlugin(hashOrSourceHash: string): Promise<PluginOperationResult>;
  updateAllPlugins(): Promise<PluginUpdateAllResult>;
  setPluginMeta(hash: string, meta: Partial<PluginMeta>): Promise<void>;
  batchSetPluginMeta(
    entries: Array<{ hash: string; meta: Partial<PluginMeta> }>,
    options?: { throwOnError?: boolean },
  ): Promise<void>;
  setActiveSourceHash(sourceHash: string): void;
  getActiveSourceHash(): string;
  getPluginByPlatform(platform: string): PluginDelegate | undefined;
  getSortedSupportedPlugin(method: string, onlyEnabled?: boolean): PluginDelegate[];
  /** One enabled delegate per source (key, else platform) implementing the method: the active source's where it is one. */
  getDistinctSupportedPlugin(method: string): PluginDelegate[];
  getSearchablePlugins(type?: string, onlyEnabled?: boolean): PluginDelegate[];
  onPluginUpdateAlert(listener: (alert: PluginUpdateAlertEvent) => void): () => void;
  readonly adapters: PluginAdapters;
  checkPluginsAvailability(hashes: readonly string[]): Promise<SourceCheckCounts>;
  /** The current plugin list and settings (the atoms' values). */
  getPlugins(): PluginDelegate[];
  getPluginMeta(): PluginMetaMap;
}
