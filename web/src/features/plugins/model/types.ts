// The records of installed plugins and of the calls made to them.
import { LOCAL_PLATFORM, type MusicItem, type Quality } from "@/shared/music/records";
import type { LxFailure } from "./failure";
import type { PlainDelegate } from "./protocol";

/** The script quality names a source may declare, lowest first. */
export type LxQuality = "128k" | "320k" | "flac" | "flac24bit";
export const LX_QUALITY_ORDER: readonly LxQuality[] = ["128k", "320k", "flac", "flac24bit"];
export const LX_QUALITY_OF: Readonly<Record<Quality, LxQuality>> = {
  low: "128k",
  standard: "320k",
  high: "flac",
  super: "flac24bit",
};

/**
 * Platform names of built-in sources that no script may take (the local files
 * source and the radio platforms). A script source declaring one of them is
 * renamed (see the manager); built-in status comes from the entry, not the name.
 */
export const RESERVED_PLATFORMS: ReadonlySet<string> = new Set([LOCAL_PLATFORM, "radio-browser", "radio-domestic"]);

/** Source keys no script may declare: the built-in sources' names and "local". */
export function isReservedSourceKey(key: string | undefined): boolean {
  return key !== undefined && (key === "local" || RESERVED_PLATFORMS.has(key));
}

/**
 * The built-in plugin's delegate, known by its entry's form: its hash is its
 * platform, where a script delegate's hash is always `sourceHash` + ":" +
 * platform. A name or key a script declares never makes a delegate built-in.
 */
export function isBuiltinDelegate(delegate: { hash: string; platform: string; sourceHash?: string }): boolean {
  return delegate.hash === delegate.platform && delegate.sourceHash === delegate.platform;
}

/** One source of an installed script (or the built-in plugin), as pages and the player address it. */
export interface PluginDelegate extends Omit<PlainDelegate, "lxQualities"> {
  lxQualities?: LxQuality[];
  /** `sourceHash` + ":" + platform ("本地" for the built-in). */
  hash: string;
  sourceHash: string;
  path: string;
  _path: string;
  /** Lines shown under the import form of a method, when a source gives them. */
  hints?: Partial<Record<string, string[]>>;
  /** The variables a source asks the user for. */
  userVariables?: Array<{ key: string; name?: string; hint?: string }>;
}

export interface PluginMeta {
  /** Absent or true: enabled. */
  enabled?: boolean;
  order?: number;
  sourceRedirectPlatform?: string;
  userVariables?: Record<string, string>;
}

export type PluginMetaMap = Record<string, PluginMeta>;

export interface PluginCache {
  plugins: PluginDelegate[];
}

export interface PluginOperationResult {
  success: boolean;
  message?: string;
}

export interface PluginUpdateAllResult {
  updated: number;
  failed: number;
}

export interface PluginMethodCall {
  /** Delegate hash; takes precedence over `platform`. */
  hash?: string;
  platform?: string;
  method: string;
  args?: unknown[];
  timeoutMs?: number;
  signal?: AbortSignal;
}

/** The playable source of a song. */
export interface MediaSource {
  url: string;
  headers?: Record<string, string>;
  userAgent?: string;
  quality: Quality;
  /** Set by `getMediaSource`: the delegate that produced it. */
  resolvedPluginHash?: string;
  /** Set after a source redirect to another catalogue. */
  sourcePlatform?: string;
  sourceMusic?: MusicItem;
}

export interface MediaSourceFailure extends LxFailure {
  attempts: number;
  failureQuality?: Quality;
  budgetExceeded?: boolean;
}

export interface MediaSourceRequest {
  hash: string;
  musicItem: MusicItem;
  quality: Quality;
  /** The qualities that may be tried. */
  qualityOrder?: readonly Quality[];
  /** "higher"; any other value counts as "lower". */
  qualityFallbackOrder?: string;
  budgetMs?: number;
  /** Do not follow a source redirect. */
  exactSource?: boolean;
  /** False disables the retry of transient failures. */
  retryTransient?: boolean;
  signal?: AbortSignal;
  onPluginAttempt?: (hash: string) => void;
  onFailure?: (failure: MediaSourceFailure) => void;
}

export interface PluginUpdateAlertEvent {
  sourceName: string;
  log: string;
}

export interface LyricResult {
  lrc?: string;
  rawLrc?: string;
  translation?: string;
}

/**
 * A built-in plugin object (the local files source): a platform and the
 * methods it implements, called with the same arguments a script delegate
 * gets and shaped by the same adapters.
 */
export interface BuiltinPlugin {
  readonly platform: string;
  readonly _path?: string;
  getMediaSource?(
    musicItem: MusicItem,
    quality: Quality,
  ): Promise<Partial<MediaSource> | null> | Partial<MediaSource> | null;
  getLyric?(musicItem: MusicItem): Promise<LyricResult | null> | LyricResult | null;
  getMusicInfo?(musicItem: MusicItem): Promise<Record<string, unknown> | null> | Record<string, unknown> | null;
  importMusicItem?(path: string): Promise<MusicItem | null> | MusicItem | null;
  importMusicSheet?(path: string): Promise<MusicItem[]> | MusicItem[];
  [method: string]: unknown;
}

/** What the manager gives a built-in plugin when it registers it. */
export interface BuiltinPluginEnvironment {
  /** A plugin call through the manager (by platform or hash), adapted as any other. */
  callPluginMethod(call: PluginMethodCall): Promise<unknown>;
  /** Every enabled delegate that implements "search" and lists `type`, in plugin order. */
  listSearchPlugins(type: string): Array<{ platform: string }>;
  /** "playMusic.autoMatchCover", read anew (absent counts as on). */
  autoMatchCover(): boolean;
  /** The song's stored `matchedArtwork`, or null (failures count as none). */
  getMatchedArtwork(platform: string, id: string): Promise<string | null>;
  setMatchedArtwork(platform: string, id: string, artwork: string): Promise<void>;
}

/**
 * A built-in plugin as the application's wiring hands it to the manager:
 * the manager builds it with its environment at start and registers it
 * under its platform, ahead of every script.
 */
export interface BuiltinPluginRegistration {
  platform: string;
  create(env: BuiltinPluginEnvironment): BuiltinPlugin;
}

/** "@infra/plugin-manager": every window's plugin manager. */
export interface PluginManagerService {
  callPluginMethod(call: PluginMethodCall): Promise<unknown>;
  /** A path or an http(s) address; http needs `allowInsecure` (the user confirmed). */
  installPlugin(location: string, options?: { allowInsecure?: boolean }): Promise<PluginOperationResult>;
  installPluginFromCode(code: string): Promise<PluginOperationResult>;
  uninstallPlugin(hashOrSourceHash: string): Promise<PluginOperationResult>;
  updatePlugin(hash: string): Promise<PluginOperationResult>;
  updateAllPlugins(): Promise<PluginUpdateAllResult>;
  getAllPlugins(): Promise<PluginDelegate[]>;
  setActiveSourceHash(sourceHash: string): void;
  getActiveSourceHash(): string;
  setPluginMeta(hash: string, meta: Partial<PluginMeta>): Promise<void>;
  batchSetPluginMeta(entries: Array<{ hash: string; meta: Partial<PluginMeta> }>): Promise<void>;
  getAllPluginMeta(): Promise<PluginMetaMap>;
  getCachedPlugins(): PluginDelegate[] | null;
  getMediaSource(request: MediaSourceRequest): Promise<MediaSource | null>;
  getLyric(musicItem: MusicItem): Promise<LyricResult | null>;
  onPluginListChanged(listener: (plugins: PluginDelegate[]) => void): () => void;
  onPluginUpdateAlert(listener: (alert: PluginUpdateAlertEvent) => void): () => void;
}
