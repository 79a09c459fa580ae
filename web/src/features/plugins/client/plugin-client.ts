// The main window's plugin client: mirrors the plugin list, settings, active
// source and source-check results in atoms so pages render synchronously,
// answers the common plugin queries, and runs the source check.
import { atom, getDefaultStore, useAtomValue, type Atom } from "jotai";
import {
  isBuiltinDelegate,
  type PluginDelegate,
  type PluginManagerService,
  type PluginMeta,
  type PluginMetaMap,
} from "../model/types";
import { LOCAL_PLATFORM } from "@/shared/music/records";
import type { PluginManagerClient, SourceAvailability, SourceCheckCounts, SourceGroup } from "./client-types";
import { checkSourceAvailability, type SourceCheckDeps } from "./source-check";

export const pluginListAtom = atom<PluginDelegate[]>([]);
export const pluginMetaAtom = atom<PluginMetaMap>({});
export const sourceAvailabilityAtom = atom<Record<string, SourceAvailability>>({});
export const activeSourceHashAtom = atom<string>("");

export const PLATFORM_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  kw: "酷我音乐",
  kg: "酷狗音乐",
  tx: "QQ音乐",
  wy: "网易云音乐",
  mg: "咪咕音乐",
  qs: "汽水",
  qishui: "汽水",
  bili: "B站",
  local: "本地音乐",
};

export const SOURCE_CHECK_CONCURRENCY = 4;

type Store = ReturnType<typeof getDefaultStore>;

const enabled = (meta: PluginMetaMap, d: PluginDelegate) => meta[d.hash]?.enabled !== false;

/** Delegates by their `order`, lower first; those without one after; ties keep list order. */
export function sortDelegates(list: readonly PluginDelegate[], meta: PluginMetaMap): PluginDelegate[] {
  const order = (d: PluginDelegate) =>
    typeof meta[d.hash]?.order === "number" ? (meta[d.hash].order as number) : Infinity;
  return list
    .map((d, i) => ({ d, i }))
    .sort((a, b) => order(a.d) - order(b.d) || a.i - b.i)
    .map((x) => x.d);
}

/**
 * The delegate that serves a platform: a built-in source by its own delegate
 * (never by what a script declares), else among the scripts' delegates of that
 * platform or source key the active source's, else the first enabled one,
 * else the first one.
 */
export function delegateForPlatform(
  list: readonly PluginDelegate[],
  meta: PluginMetaMap,
  active: string,
  platform: string,
): PluginDelegate | undefined {
  const builtin = list.find((d) => isBuiltinDelegate(d) && d.platform === platform);
  if (builtin) return builtin;
  const matching = list.filter((d) => !isBuiltinDelegate(d) && (d.platform === platform || d.lxSourceKey === platform));
  return (
    matching.find((d) => active && d.sourceHash === active) ?? matching.find((d) => enabled(meta, d)) ?? matching[0]
  );
}

/**
 * The name a song's platform is shown by: the serving source's name for a
 * source key ("wy" of a playlist file reads as the search results do), else
 * the catalogue's name, else the platform as stored.
 */
export function platformDisplayName(
  list: readonly PluginDelegate[],
  meta: PluginMetaMap,
  active: string,
  platform: string,
): string {
  return delegateForPlatform(list, meta, active, platform)?.platform ?? PLATFORM_DISPLAY_NAMES[platform] ?? platform;
}

/** Hook of `platformDisplayName` over the plugin atoms. */
export function usePlatformDisplayName(platform: string): string {
  const list = useAtomValue(pluginListAtom);
  const meta = useAtomValue(pluginMetaAtom);
  const active = useAtomValue(activeSourceHashAtom);
  return platformDisplayName(list, meta, active, platform);
}

export function sortedSupported(
  list: readonly PluginDelegate[],
  meta: PluginMetaMap,
  method: string,
  onlyEnabled = true,
): PluginDelegate[] {
  return sortDelegates(list, meta).filter(
    (d) => d.supportedMethod.includes(method) && (!onlyEnabled || enabled(meta, d)),
  );
}

export function distinctSupported(
  list: readonly PluginDelegate[],
  meta: PluginMetaMap,
  method: string,
  active: string,
): PluginDelegate[] {
  const keyOf = (d: PluginDelegate) => (d.lxSourceKey || d.platform || d.hash).trim().toLowerCase().replace(/\s+/g, "");
  const kept = new Map<string, PluginDelegate>();
  for (const d of sortedSupported(list, meta, method)) {
    const key = keyOf(d);
    const current = kept.get(key);
    if (!current || (d.sourceHash === active && current.sourceHash !== active)) kept.set(key, d);
  }
  return [...kept.values()];
}

export function sortedSearch(
  list: readonly PluginDelegate[],
  meta: PluginMetaMap,
  type?: string,
  onlyEnabled = true,
): PluginDelegate[] {
  return sortDelegates(list, meta).filter(
    (d) =>
      d.supportedMethod.includes("search") &&
      (!onlyEnabled || enabled(meta, d)) &&
      (!type || !d.supportedSearchType?.length || d.supportedSearchType.includes(type)),
  );
}

export function sourceGroups(list: readonly PluginDelegate[], meta: PluginMetaMap, active: string): SourceGroup[] {
  const groups = new Map<string, PluginDelegate[]>();
  for (const d of list) {
    if (d.platform === LOCAL_PLATFORM && d.hash === LOCAL_PLATFORM) continue;
    const key = d.sourceHash || d.hash.split(":")[0];
    groups.set(key, [...(groups.get(key) ?? []), d]);
  }
  const result = [...groups.entries()].map(([sourceHash, delegates]): SourceGroup => {
    const first = delegates[0];
    const isEnabled = delegates.some((d) => enabled(meta, d));
    const orders = delegates.map((d) => meta[d.hash]?.order).filter((o): o is number => typeof o === "number");
    return {
      sourceHash,
      name: first.sourceName || "自定义音源",
      version: first.version,
      author: first.author,
      description: first.description,
      platformKeys: delegates.map((d) => d.platform),
      platformNames: delegates.map((d) => PLATFORM_DISPLAY_NAMES[d.platform] ?? d.platform),
      supportedMethods: [...new Set(delegates.flatMap((d) => d.supportedMethod))],
      srcUrl: delegates.find((d) => d.srcUrl)?.srcUrl,
      delegates,
      enabled: isEnabled,
      isActive: isEnabled && sourceHash === active,
      order: orders.length ? Math.min(...orders) : 999999,
    };
  });
  return result.sort((a, b) => Number(b.isActive) - Number(a.isActive) || a.order - b.order);
}

function memo<K, V>(make: (key: K) => V): (key: K) => V {
  const cache = new Map<K, V>();
  return (key) => {
    if (!cache.has(key)) cache.set(key, make(key));
    return cache.get(key)!;
  };
}

/** Derived atoms the pages read. */
export const pluginViews = {
  sortedSupported: memo((key: string) => {
    const [method, only] = key.split("\0");
    return atom((get) => sortedSupported(get(pluginListAtom), get(pluginMetaAtom), method, only !== "all"));
  }) as (key: string) => Atom<PluginDelegate[]>,
  distinctSupported: memo((method: string) =>
    atom((get) => distinctSupported(get(pluginListAtom), get(pluginMetaAtom), method, get(activeSourceHashAtom))),
  ),
  sortedSearch: memo((key: string) => {
    const [type, only] = key.split("\0");
    return atom((get) => sortedSearch(get(pluginListAtom), get(pluginMetaAtom), type || undefined, only !== "all"));
  }),
  sourceGroups: atom((get) => sourceGroups(get(pluginListAtom), get(pluginMetaAtom), get(activeSourceHashAtom))),
};

export interface PluginClientDeps {
  manager: () => PluginManagerService | undefined;
  probe: SourceCheckDeps["probe"];
  text: SourceCheckDeps["text"];
  warn: SourceCheckDeps["warn"];
  store?: Store;
  now?: () => number;
}

export function createPluginClient(deps: PluginClientDeps): PluginManagerClient {
  const store = deps.store ?? getDefaultStore();
  const now = deps.now ?? (() => performance.now());
  const m = (): PluginManagerService => {
    const manager = deps.manager();
    if (!manager) throw new Error("@infra/plugin-manager is not installed");
    return manager;
  };
  const list = () => store.get(pluginListAtom);
  const meta = () => store.get(pluginMetaAtom);
  let setupDone: Promise<void> | undefined;

  const client: PluginManagerClient = {
    setup() {
      setupDone ??= (async () => {
        try {
          const manager = m();
          const cached = manager.getCachedPlugins();
          if (cached) store.set(pluginListAtom, cached);
          manager.onPluginListChanged((plugins) => {
            store.set(pluginListAtom, plugins);
            store.set(activeSourceHashAtom, shownActive(manager.getActiveSourceHash(), plugins));
          });
          const [plugins, settings] = await Promise.all([manager.getAllPlugins(), manager.getAllPluginMeta()]);
          store.set(pluginListAtom, plugins);
          store.set(pluginMetaAtom, settings);
          store.set(activeSourceHashAtom, shownActive(manager.getActiveSourceHash(), plugins));
        } catch (error) {
          console.error("[PluginManager Renderer] Failed to load initial data:", error);
        }
      })();
      return setupDone;
    },
    callPluginMethod: (call) => m().callPluginMethod(call),
    installPlugin: (location, options) => m().installPlugin(location, options),
    installPluginFromCode: async (code) => {
      const manager = m();
      if (typeof manager.installPluginFromCode !== "function")
        return { success: false, message: "Not supported in current environment" };
      return manager.installPluginFromCode(code);
    },
    uninstallPlugin: (hash) => m().uninstallPlugin(hash),
    updateAllPlugins: () => m().updateAllPlugins(),
    async setPluginMeta(hash, partial) {
      await m().setPluginMeta(hash, partial);
      store.set(pluginMetaAtom, { ...meta(), [hash]: { ...meta()[hash], ...partial } });
    },
    async batchSetPluginMeta(entries, options = {}) {
      const previous = meta();
      const next: PluginMetaMap = { ...previous };
      for (const { hash, meta: partial } of entries) next[hash] = { ...next[hash], ...partial } as PluginMeta;
      store.set(pluginMetaAtom, next);
      try {
        await m().batchSetPluginMeta(entries);
      } catch (error) {
        store.set(pluginMetaAtom, previous);
        console.error("[PluginManager Renderer] batchSetPluginMeta failed, rolling back:", error);
        if (options.throwOnError) throw error;
      }
    },
    setActiveSourceHash(hash) {
      store.set(activeSourceHashAtom, hash);
      m().setActiveSourceHash(hash);
    },
    getActiveSourceHash: () => store.get(activeSourceHashAtom),
    getPluginByPlatform: (platform) => delegateForPlatform(list(), meta(), store.get(activeSourceHashAtom), platform),
    getSortedSupportedPlugin: (method, onlyEnabled = true) => sortedSupported(list(), meta(), method, onlyEnabled),
    getDistinctSupportedPlugin: (method) => distinctSupported(list(), meta(), method, store.get(activeSourceHashAtom)),
    getSearchablePlugins: (type, onlyEnabled = true) =>
      list().filter(
        (d) =>
          d.supportedMethod.includes("search") &&
          (!onlyEnabled || enabled(meta(), d)) &&
          (!type || !d.supportedSearchType?.length || d.supportedSearchType.includes(type)),
      ),
    onPluginUpdateAlert: (listener) => m().onPluginUpdateAlert(listener),
    adapters: {
      getMediaSource: (request) => m().getMediaSource(request),
      getLyric: (item) => m().getLyric(item),
    },
    async checkPluginsAvailability(hashes) {
      const unique = [...new Set(hashes)];
      const mark = (hash: string, value: SourceAvailability) =>
        store.set(sourceAvailabilityAtom, { ...store.get(sourceAvailabilityAtom), [hash]: value });
      for (const hash of unique) mark(hash, { state: "checking", checkedAt: Date.now() });
      const checkDeps: SourceCheckDeps = {
        delegate: (hash) => list().find((d) => d.hash === hash),
        callPluginMethod: (call) => m().callPluginMethod(call),
        getMediaSource: (request) => m().getMediaSource(request),
        probe: deps.probe,
        warn: deps.warn,
        text: deps.text,
        now,
      };
      const counts: SourceCheckCounts = { available: 0, unavailable: 0, unsupported: 0 };
      let next = 0;
      const worker = async () => {
        while (next < unique.length) {
          const hash = unique[next++];
          const result = await checkSourceAvailability(hash, checkDeps);
          mark(hash, result);
          if (result.state === "available") counts.available += 1;
          else if (result.state === "unsupported") counts.unsupported += 1;
          else counts.unavailable += 1;
        }
      };
      await Promise.all(Array.from({ length: Math.min(SOURCE_CHECK_CONCURRENCY, unique.length) }, worker));
      return counts;
    },
    getPlugins: list,
    getPluginMeta: meta,
  };
  return client;
}

/** The active source as shown: the stored one, else the first script's (not persisted). */
function shownActive(active: string, plugins: readonly PluginDelegate[]): string {
  if (active) return active;
  return plugins.find((d) => d.platform !== LOCAL_PLATFORM)?.sourceHash ?? "";
}
