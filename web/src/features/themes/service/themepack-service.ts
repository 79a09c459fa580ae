// "@infra/themepack": loads, checks, installs, removes and applies theme
// packs. Every window installs it; at installation it applies the cached
// style sheet before the page renders and follows the main window's choice
// through the cache and the "themepack-theme-switched" event. The main
// window alone validates and rebuilds the cache (`initCurrentTheme`).
import { LOCAL_KEYS, type LocalTextStore } from "@/shared/store/local-keys";
import {
  BUILTIN_PREFIX,
  CURATED_PREFIX,
  INSTALL_FOLDER_NAME,
  THEMEPACK_STYLE_ID,
  THEMEPACK_SWITCHED_EVENT,
  THEME_CACHE_MAX_CHARS,
  cleanSeparators,
  isInstalledPackPath,
  mediaTypeOf,
  newPackId,
  safePackPath,
  shippedKey,
  themePackHash,
  type ThemePack,
  type ThemePackCache,
} from "../model/theme-pack";
import { ARCHIVE_LIMITS, readZipEntries, type ArchiveLimits } from "../model/zip";
import { inlinePackReferences } from "../model/inline";
import { filterThemeCss } from "../model/css-filter";
import { BUILTIN_KEYS, shippedFile, shippedFileNames, shippedResource } from "./shipped";
import { base64Of, copyPackFolder, fileDataUrl, writeEntries, type ThemeFiles } from "./theme-files";
import { createThemeIframe, fadeOutPlaceholder, removeThemeIframe, showPlaceholder } from "./iframe-theme";

export interface ThemePackService {
  initCurrentTheme(): Promise<ThemePack | null>;
  selectTheme(pack: ThemePack | null): Promise<void>;
  loadAllThemePacks(): Promise<ThemePack[]>;
  installThemePack(filePath: string): Promise<ThemePack | null>;
  installThemePackFromDirectory(path: string): Promise<ThemePack | null>;
  installRemoteThemePack(url: string): Promise<ThemePack | null>;
  uninstallThemePack(pack: ThemePack): Promise<void>;
  resolveBundledResUrl(path: string): Promise<string | null>;
}

export interface ThemePackServiceDeps {
  files: ThemeFiles;
  storage: LocalTextStore;
  doc: Document;
  /** The user-data folder; empty while unknown (nothing can be installed then). */
  userData: () => string;
  emit: (event: string) => Promise<void>;
  fetch: typeof fetch;
  newId?: () => string;
  log: (message: string, error?: unknown) => void;
  limits?: ArchiveLimits;
  /** The longest time a download may go without a byte. */
  stallMs?: number;
}

/** A pack whose inlined style sheet is over the cache's limit. */
export class ThemePackTooLargeError extends Error {
  constructor(readonly chars: number) {
    super(`Theme style sheet too large (${chars} characters, limit ${THEME_CACHE_MAX_CHARS})`);
  }
}

// ---- the style element and the cache -----------------------------------------------

/** The theme's style element, kept the head's last style sheet. */
export function themeStyleElement(doc: Document, create: boolean): HTMLStyleElement | null {
  const found = doc.getElementById(THEMEPACK_STYLE_ID);
  if (found instanceof HTMLStyleElement || found !== null || !create) return found as HTMLStyleElement | null;
  const style = doc.createElement("style");
  style.id = THEMEPACK_STYLE_ID;
  doc.head.appendChild(style);
  return style;
}

const followed = new WeakSet<Document>();

/** Moves the theme's element behind every style sheet added to the head later (lazy chunks). */
function keepStyleLast(doc: Document): void {
  if (followed.has(doc) || typeof MutationObserver === "undefined" || !doc.head) return;
  followed.add(doc);
  new MutationObserver(() => {
    const style = doc.getElementById(THEMEPACK_STYLE_ID);
    if (style && style.parentNode === doc.head && doc.head.lastElementChild !== style) {
      const later = [...doc.head.querySelectorAll("style, link[rel~='stylesheet']")].at(-1);
      if (later && later !== style) doc.head.appendChild(style);
    }
  }).observe(doc.head, { childList: true });
}

export function applyThemeCss(doc: Document, css: string | null): void {
  if (css === null) {
    themeStyleElement(doc, false)?.remove();
    return;
  }
  const style = themeStyleElement(doc, true);
  if (!style) return;
  if (style.parentNode !== doc.head || doc.head.lastElementChild !== style) doc.head.appendChild(style);
  if (style.textContent !== css) style.textContent = css;
}

export function readThemeCache(storage: LocalTextStore): ThemePackCache | null {
  try {
    const raw = storage.getItem(LOCAL_KEYS.themepackCache);
    if (!raw) return null;
    const value = JSON.parse(raw) as Partial<ThemePackCache>;
    if (!value || typeof value.path !== "string" || typeof value.css !== "string") return null;
    return value as ThemePackCache;
  } catch {
    return null;
  }
}

/** Applies what the cache holds: its style sheet, or none. */
export function applyCachedTheme(doc: Document, storage: LocalTextStore): void {
  const cache = readThemeCache(storage);
  applyThemeCss(doc, cache && cache.css !== "" ? cache.css : null);
}

// ---- the service ------------------------------------------------------------------

const CONFIG_FIELDS_OWNED = ["path", "hash", "builtin"];

function parseConfig(text: string, path: string, builtin: boolean): ThemePack | null {
  let config: unknown;
  try {
    config = JSON.parse(text);
  } catch {
    return null;
  }
  if (!config || typeof config !== "object" || Array.isArray(config)) return null;
  const record = { ...(config as Record<string, unknown>) };
  if (typeof record.name !== "string" || record.name.trim() === "") return null;
  // Where a pack lives and what it is are the loader's to say, never the pack's.
  for (const field of CONFIG_FIELDS_OWNED) delete record[field];
  const pack = { ...record, path, hash: themePackHash(text) } as ThemePack;
  if (builtin) pack.builtin = true;
  return pack;
}

function svgOrTextDataUrl(name: string, text: string): string {
  const type = mediaTypeOf(name, "text/plain");
  if (type === "image/svg+xml" || type === "text/html") return `data:${type};charset=utf-8,${encodeURIComponent(text)}`;
  return `data:${type};base64,${base64Of(new TextEncoder().encode(text))}`;
}

export function createThemePackService(deps: ThemePackServiceDeps): ThemePackService {
  const { files, storage, doc } = deps;
  const limits = deps.limits ?? ARCHIVE_LIMITS;
  const stallMs = deps.stallMs ?? 30_000;
  const newId = deps.newId ?? (() => newPackId());

  const installFolder = (): string => {
    const userData = deps.userData();
    return userData ? `${cleanSeparators(userData)}/${INSTALL_FOLDER_NAME}` : "";
  };

  /** A data address for the pack file at `relative`, or null. */
  async function loadPackFile(pack: { path: string }, relative: string): Promise<string | null> {
    const shipped = shippedKey(pack.path);
    if (shipped) {
      const name = relative.split("/").at(-1) ?? "";
      if (!shippedFileNames(shipped.kind, shipped.key).includes(name)) return null;
      const text = await shippedFile(shipped.kind, shipped.key, name);
      return text === null ? null : svgOrTextDataUrl(name, text);
    }
    return fileDataUrl(files, `${pack.path}/${relative}`);
  }

  async function readPackText(pack: { path: string }, relative: string): Promise<string | null> {
    const shipped = shippedKey(pack.path);
    if (shipped) return shippedFile(shipped.kind, shipped.key, relative.split("/").at(-1) ?? "");
    return files.readText(`${pack.path}/${relative}`).catch(() => null);
  }

  async function resolvePicture(pack: ThemePack, field: "preview" | "thumb"): Promise<void> {
    const value = pack[field];
    if (typeof value !== "string") return;
    if (field === "preview" && value.startsWith("#")) return;
    const path = value.startsWith("@/") ? safePackPath(value) : null;
    const address = path === null ? null : await loadPackFile(pack, path).catch(() => null);
    if (address === null) delete pack[field];
    else pack[field] = address;
  }

  async function loadPack(path: string): Promise<ThemePack | null> {
    try {
      const shipped = shippedKey(path);
      const text = shipped
        ? await shippedFile(shipped.kind, shipped.key, "config.json")
        : await files.readText(`${path}/config.json`);
      if (text === null) return null;
      const pack = parseConfig(text, path, shipped?.kind === "builtin");
      if (!pack) return null;
      await resolvePicture(pack, "preview");
      await resolvePicture(pack, "thumb");
      return pack;
    } catch {
      return null;
    }
  }

  /** The pack's complete style sheet: its files inlined, everything that fetches dropped. */
  async function buildStyleSheet(pack: ThemePack): Promise<string> {
    const css = (await readPackText(pack, "index.css")) ?? "";
    return filterThemeCss(await inlinePackReferences(css, (path) => loadPackFile(pack, path)), doc);
  }

  function allowedPath(path: string): boolean {
    return (
      path.startsWith(BUILTIN_PREFIX) || path.startsWith(CURATED_PREFIX) || isInstalledPackPath(path, installFolder())
    );
  }

  function cacheFor(pack: ThemePack, css: string): ThemePackCache {
    const hasIframe = typeof pack.iframe?.app === "string" && pack.iframe.app !== "";
    return { path: pack.path, hash: pack.hash, css, blurHash: hasIframe ? (pack.blurHash ?? null) : null, hasIframe };
  }

  /** Writes the cache; on a failed write the previous theme stays, in the page and the cache. */
  function commitTheme(pack: ThemePack, css: string): void {
    if (css.length > THEME_CACHE_MAX_CHARS) throw new ThemePackTooLargeError(css.length);
    const previous = themeStyleElement(doc, false)?.textContent ?? null;
    applyThemeCss(doc, css);
    try {
      storage.setItem(LOCAL_KEYS.themepackCache, JSON.stringify(cacheFor(pack, css)));
    } catch (error) {
      applyThemeCss(doc, previous);
      throw error;
    }
  }

  async function showIframe(pack: ThemePack): Promise<void> {
    removeThemeIframe(doc);
    const app = pack.iframe?.app;
    if (typeof app !== "string" || app === "") return;
    const done = () => fadeOutPlaceholder(doc);
    if (/^https?:\/\//i.test(app)) {
      createThemeIframe(doc, { src: app }, done);
      return;
    }
    const path = safePackPath(app);
    const html = path === null ? null : await readPackText(pack, path);
    const inlined = html === null ? null : await inlinePackReferences(html, (p) => loadPackFile(pack, p));
    createThemeIframe(doc, inlined === null ? {} : { html: inlined }, done);
  }

  async function newTarget(): Promise<string> {
    const root = installFolder();
    if (!root) throw new Error("no user-data folder");
    await files.mkdirs(root);
    const target = `${root}/${newId()}`;
    await files.mkdirExclusive(target);
    return target;
  }

  /** Runs an install into a fresh folder; any failure removes the folder and answers null. */
  async function install(fill: (target: string) => Promise<void>): Promise<ThemePack | null> {
    let target = "";
    try {
      target = await newTarget();
      await fill(target);
      const pack = await loadPack(target);
      if (!pack) throw new Error("not a theme pack");
      const css = await buildStyleSheet(pack);
      if (css.length > THEME_CACHE_MAX_CHARS) throw new ThemePackTooLargeError(css.length);
      return pack;
    } catch (error) {
      deps.log("[ThemePack] install failed", error);
      if (target) await files.remove(target).catch(() => {});
      if (error instanceof ThemePackTooLargeError) throw error;
      return null;
    }
  }

  async function download(url: string): Promise<Uint8Array> {
    if (!/^https?:\/\//i.test(url)) throw new Error("Download failed: not an http address");
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => controller.abort(new Error("Download stalled")), stallMs);
    };
    arm();
    try {
      const response = await deps.fetch(url, {
        signal: controller.signal,
        credentials: "omit",
        referrerPolicy: "no-referrer",
      });
      if (response.status < 200 || response.status > 299) throw new Error("Download failed: " + response.status);
      if (Number(response.headers.get("content-length") ?? 0) > limits.archiveBytes)
        throw new Error("Invalid zip: archive too large");
      if (!response.body) return new Uint8Array(await response.arrayBuffer());
      const reader = response.body.getReader();
      const chunks: Uint8Array[] = [];
      let size = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        arm();
        size += value.length;
        if (size > limits.archiveBytes) {
          controller.abort();
          throw new Error("Invalid zip: archive too large");
        }
        chunks.push(value);
      }
      const out = new Uint8Array(size);
      let at = 0;
      for (const chunk of chunks) {
        out.set(chunk, at);
        at += chunk.length;
      }
      return out;
    } finally {
      clearTimeout(timer);
    }
  }

  async function switched(): Promise<void> {
    await deps.emit(THEMEPACK_SWITCHED_EVENT).catch(() => {});
  }

  return {
    async initCurrentTheme() {
      const cache = readThemeCache(storage);
      if (!cache) {
        applyThemeCss(doc, null);
        return null;
      }
      const pack = allowedPath(cache.path) ? await loadPack(cache.path) : null;
      if (!pack) {
        applyThemeCss(doc, null);
        fadeOutPlaceholder(doc);
        storage.removeItem(LOCAL_KEYS.themepackCache);
        await switched();
        return null;
      }
      if (pack.hash !== cache.hash) {
        try {
          commitTheme(pack, await buildStyleSheet(pack));
        } catch (error) {
          deps.log("[ThemePack] the changed pack could not be applied; default theme", error);
          applyThemeCss(doc, null);
          storage.removeItem(LOCAL_KEYS.themepackCache);
          await switched();
          return null;
        }
        fadeOutPlaceholder(doc);
        if (pack.iframe?.app && pack.blurHash) showPlaceholder(doc, pack.blurHash);
        await switched();
      }
      if (pack.iframe?.app) await showIframe(pack);
      else fadeOutPlaceholder(doc);
      return pack;
    },

    async selectTheme(pack) {
      if (pack !== null && !allowedPath(pack.path)) throw new Error("Invalid theme pack path");
      removeThemeIframe(doc);
      fadeOutPlaceholder(doc);
      if (pack === null) {
        applyThemeCss(doc, null);
        storage.removeItem(LOCAL_KEYS.themepackCache);
        await switched();
        return;
      }
      commitTheme(pack, await buildStyleSheet(pack));
      if (pack.iframe?.app) {
        if (pack.blurHash) showPlaceholder(doc, pack.blurHash);
        await showIframe(pack);
      }
      await switched();
    },

    async loadAllThemePacks() {
      const packs: ThemePack[] = [];
      for (const key of BUILTIN_KEYS) {
        const pack = await loadPack(BUILTIN_PREFIX + key);
        if (pack) packs.push(pack);
      }
      try {
        const root = installFolder();
        if (!root) return packs;
        await files.mkdirs(root);
        for (const name of await files.readDir(root)) {
          const path = `${root}/${name}`;
          if (!isInstalledPackPath(path, root)) continue;
          const pack = await loadPack(path);
          if (pack) packs.push(pack);
        }
      } catch (error) {
        deps.log("[ThemePack] the install folder could not be listed", error);
      }
      return packs;
    },

    installThemePack: (filePath) =>
      install(async (target) => {
        const stat = await files.stat(filePath);
        if (!stat || stat.kind !== "file") throw new Error("not a file");
        if (stat.size > limits.archiveBytes) throw new Error("Invalid zip: archive too large");
        const entries = await readZipEntries(await files.readBytes(filePath), limits);
        await writeEntries(files, target, entries);
      }),

    installThemePackFromDirectory(path) {
      const curated = /(?:^|\/)theme-store\/curated\/([^/]+)$/.exec(cleanSeparators(path));
      if (curated) {
        const key = curated[1];
        const names = shippedFileNames("curated", key);
        if (names.length === 0) return Promise.resolve(null);
        return install(async (target) => {
          for (const name of names)
            await files.writeText(`${target}/${name}`, (await shippedFile("curated", key, name)) ?? "");
        });
      }
      return install(async (target) => {
        const stat = await files.stat(path);
        if (!stat || stat.link || stat.kind !== "folder") throw new Error("not a folder");
        await copyPackFolder(files, path, target, limits);
      });
    },

    installRemoteThemePack: (url) =>
      install(async (target) => {
        const entries = await readZipEntries(await download(url), limits);
        await writeEntries(files, target, entries);
      }),

    async uninstallThemePack(pack) {
      if (pack.builtin || shippedKey(pack.path)) throw new Error("Cannot uninstall builtin theme");
      if (!isInstalledPackPath(pack.path, installFolder())) throw new Error("Invalid theme pack path");
      await files.remove(cleanSeparators(pack.path));
    },

    async resolveBundledResUrl(path) {
      const found = await shippedResource(path);
      return found ? svgOrTextDataUrl(found.name, found.text) : null;
    },
  };
}

/**
 * Installs the service in this window and applies the cached theme at once,
 * before anything renders; the theme then follows every switch.
 */
export function startThemeFollowing(
  doc: Document,
  storage: LocalTextStore,
  subscribe: (event: string, handler: () => void) => void,
): void {
  keepStyleLast(doc);
  applyCachedTheme(doc, storage);
  subscribe(THEMEPACK_SWITCHED_EVENT, () => applyCachedTheme(doc, storage));
}
