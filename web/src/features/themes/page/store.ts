// The theme store's entries: the five curated packs shipped with the program
// and the packs of the online catalogue, fetched from every mirror base at
// once (the first good answer wins, the others are cancelled).
import { atom } from "jotai";
import { globalContext } from "@/shared/infra/bridge";
import type { ThemePack } from "../model/theme-pack";
import { CURATED_KEYS } from "../service/shipped";

export interface ThemeStoreItem {
  kind: "curated" | "remote";
  key: string;
  installKey: string;
  item: {
    id?: string;
    name: string;
    author?: string;
    authorUrl?: string;
    description?: string;
    version?: string;
    tags: string[];
    sourcePath?: string;
    isNew?: boolean;
    hash?: string;
    themeUrl?: string;
    preview?: string;
  };
  srcUrl?: string;
  previewUrl?: string;
}

/** The catalogue answer's size limit and time-out. */
export const CATALOGUE_MAX_BYTES = 2 * 1024 * 1024;
export const CATALOGUE_TIMEOUT_MS = 15_000;

/**
 * The mirror bases of the online catalogue, as the host hands them over (a
 * build setting, which the automated tests replace). None: the store shows
 * the curated packs and sends nothing.
 */
export function catalogueBases(): string[] {
  const given = globalContext().themeStoreBases;
  if (typeof given !== "string" || !given) return [];
  return given
    .split(",")
    .map((base) => base.trim())
    .filter((base) => /^https?:\/\//.test(base))
    .map((base) => (base.endsWith("/") ? base : base + "/"));
}

export function curatedItems(
  configs: Record<string, Record<string, unknown>>,
  thumbs: Record<string, string | null>,
): ThemeStoreItem[] {
  const res = globalContext().appPath.res.replace(/\\/g, "/").replace(/\/+$/, "");
  return CURATED_KEYS.flatMap((id) => {
    const config = configs[id];
    if (!config || typeof config.name !== "string") return [];
    const text = (field: string) => (typeof config[field] === "string" ? (config[field] as string) : undefined);
    const key = `curated:${id}`;
    return [
      {
        kind: "curated" as const,
        key,
        installKey: key,
        item: {
          id,
          name: config.name,
          author: text("author"),
          authorUrl: text("authorUrl"),
          description: text("description"),
          version: text("version"),
          tags: Array.isArray(config.tags) ? config.tags.filter((t): t is string => typeof t === "string") : [],
          sourcePath: `${res}/theme-store/curated/${id}`,
          isNew: config.isNew === true,
        },
        previewUrl: thumbs[id] ?? undefined,
      },
    ];
  });
}

/** A catalogue entry as a store item; entries without a text hash, name and themeUrl are skipped. */
export function remoteItem(entry: unknown, base: string): ThemeStoreItem | null {
  if (!entry || typeof entry !== "object") return null;
  const e = entry as Record<string, unknown>;
  if (typeof e.hash !== "string" || typeof e.name !== "string" || typeof e.themeUrl !== "string" || !e.hash || !e.name)
    return null;
  const text = (field: string) => (typeof e[field] === "string" ? (e[field] as string) : undefined);
  const preview = text("preview");
  let previewUrl: string | undefined;
  if (preview) previewUrl = /^(#|https?:\/\/)/.test(preview) ? preview : base + preview.replace(/^\/+/, "");
  return {
    kind: "remote",
    key: `remote:${e.hash}`,
    installKey: e.hash,
    item: {
      name: e.name,
      author: text("author"),
      authorUrl: text("authorUrl"),
      description: text("description"),
      version: text("version"),
      tags: Array.isArray(e.tags) ? e.tags.filter((t): t is string => typeof t === "string") : [],
      isNew: e.isNew === true,
      hash: e.hash,
      themeUrl: e.themeUrl,
      preview,
    },
    srcUrl: base + e.themeUrl.replace(/^\/+/, ""),
    previewUrl,
  };
}

async function fetchCatalogue(
  base: string,
  signal: AbortSignal,
  fetcher: typeof fetch,
): Promise<{ base: string; themes: unknown[] }> {
  const response = await fetcher(base + "publish.json", { signal, credentials: "omit", referrerPolicy: "no-referrer" });
  if (response.status < 200 || response.status > 299) throw new Error("catalogue status " + response.status);
  if (Number(response.headers.get("content-length") ?? 0) > CATALOGUE_MAX_BYTES) throw new Error("catalogue too large");
  const reader = response.body?.getReader();
  let text = "";
  if (reader) {
    const decoder = new TextDecoder();
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > CATALOGUE_MAX_BYTES) throw new Error("catalogue too large");
      text += decoder.decode(value, { stream: true });
    }
    text += decoder.decode();
  } else text = await response.text();
  const json = JSON.parse(text) as { themes?: unknown };
  if (!json || !Array.isArray(json.themes)) throw new Error("catalogue without themes");
  return { base, themes: json.themes };
}

/**
 * The catalogue from the first base that answers well; the other requests
 * are cancelled. Null when every base fails or none is configured.
 */
export async function loadCatalogue(
  bases: string[],
  fetcher: typeof fetch = (i, o) => fetch(i, o),
  timeoutMs = CATALOGUE_TIMEOUT_MS,
): Promise<ThemeStoreItem[] | null> {
  if (bases.length === 0) return null;
  const controllers = bases.map(() => new AbortController());
  const timer = setTimeout(() => controllers.forEach((c) => c.abort()), timeoutMs);
  try {
    const winner = await Promise.any(bases.map((base, i) => fetchCatalogue(base, controllers[i].signal, fetcher)));
    controllers.forEach((c) => c.abort());
    const items: ThemeStoreItem[] = [];
    const seen = new Set<string>();
    for (const entry of winner.themes) {
      const item = remoteItem(entry, winner.base);
      if (item && !seen.has(item.key)) {
        seen.add(item.key);
        items.push(item);
      }
    }
    return items;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export interface StoreEntryState {
  installed: ThemePack | undefined;
  active: boolean;
  update: boolean;
  needsInstall: boolean;
  dialogLabel: string;
  downloadOnlyLabel: string;
}

/**
 * What an entry's buttons offer. A pack counts as installed when its name
 * matches; a built-in pack only when its hash is also equal, so a store pack
 * that shares a built-in pack's name can still be installed.
 */
export function storeEntryState(entry: ThemeStoreItem, packs: ThemePack[], current: ThemePack | null): StoreEntryState {
  const installed = packs.find(
    (p) => p.name === entry.item.name && (!p.builtin || (entry.item.hash !== undefined && p.hash === entry.item.hash)),
  );
  const active = current?.name === entry.item.name && (!current?.builtin || installed?.path === current.path);
  const remote = entry.kind === "remote";
  const update =
    remote &&
    installed !== undefined &&
    !installed.builtin &&
    (installed.version && entry.item.version
      ? installed.version !== entry.item.version
      : installed.hash !== entry.item.hash);
  const needsInstall = !installed || update;
  const dialogLabel = update
    ? "theme.update_theme"
    : installed
      ? "theme.use_theme"
      : remote
        ? "theme.download_and_use"
        : "theme.install_theme";
  const downloadOnlyLabel = update ? "theme.update_only" : remote ? "theme.download_only" : "theme.install_theme";
  return { installed, active, update, needsInstall, dialogLabel, downloadOnlyLabel };
}

export const storeItemsAtom = atom<ThemeStoreItem[]>([]);
export const installingAtom = atom<ReadonlySet<string>>(new Set<string>());
