// The theme pack's data: a loaded pack, the cache entry every window applies
// at start, the pack hash, the path safety of pack-relative references and
// the media types of the data addresses packs are inlined into.

/** A pack's `config.json`, loaded: the config's own fields plus where it lives. */
export interface ThemePack {
  name: string;
  preview?: string;
  thumb?: string;
  author?: string;
  authorUrl?: string;
  version?: string;
  description?: string;
  iframe?: { app?: string };
  blurHash?: string;
  /** The pack folder, or "builtin-theme://" / "curated-theme://" + key for a shipped pack. */
  path: string;
  /** `themePackHash` of the config text. */
  hash: string;
  builtin?: true;
  [field: string]: unknown;
}

/** The local-storage record of the chosen theme; absent means the default theme. */
export interface ThemePackCache {
  path: string;
  hash: string;
  css: string;
  blurHash: string | null;
  hasIframe: boolean;
}

export const THEMEPACK_STYLE_ID = "themepack-style";
export const THEMEPACK_SWITCHED_EVENT = "themepack-theme-switched";
export const BUILTIN_PREFIX = "builtin-theme://";
export const CURATED_PREFIX = "curated-theme://";
export const INSTALL_FOLDER_NAME = "qirvo-player-themepacks";

/**
 * The largest style sheet the cache holds. WebKit gives an origin's local
 * storage 5 MiB counted in UTF-16 (about 2.5 M characters, measured); other
 * keys share it, so a theme stays well below.
 */
export const THEME_CACHE_MAX_CHARS = 1_500_000;

/** FNV-1a over the UTF-16 code units, then the length in hexadecimal: "abc" → "1a47e90b3". */
export function themePackHash(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0") + text.length.toString(16);
}

/**
 * A pack-relative reference ("@/img/a.png" or "img\\a.png") as a clean
 * relative path, or null when it could leave the pack: empty, a ".." part,
 * a ":" (drive letters, schemes) or a control character.
 */
export function safePackPath(reference: string): string | null {
  const path = (reference.startsWith("@/") ? reference.slice(2) : reference).replace(/[/\\]+/g, "/");
  if (path === "" || path === "/" || path.includes(":") || /[\u0000-\u001f\u007f]/.test(path)) return null;
  if (path.split("/").includes("..")) return null;
  return path.replace(/^\//, "");
}

const MEDIA_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  ico: "image/x-icon",
  svg: "image/svg+xml",
  woff: "font/woff",
  woff2: "font/woff2",
  ttf: "font/ttf",
  otf: "font/otf",
  mp3: "audio/mpeg",
  ogg: "audio/ogg",
  wav: "audio/wav",
  css: "text/css",
  js: "text/javascript",
  json: "application/json",
  html: "text/html",
  txt: "text/plain",
};

/** The media type of a file name by its lower-cased extension, or `fallback`. */
export function mediaTypeOf(name: string, fallback: string): string {
  const dot = name.lastIndexOf(".");
  return (dot >= 0 && MEDIA_TYPES[name.slice(dot + 1).toLowerCase()]) || fallback;
}

/** Separators cleaned: "/" only, no runs, no trailing one. */
export function cleanSeparators(path: string): string {
  return path.replace(/[/\\]+/g, "/").replace(/(.)\/$/, "$1");
}

/** A shipped pack's key from its path, or null for an installed pack. */
export function shippedKey(path: string): { kind: "builtin" | "curated"; key: string } | null {
  if (path.startsWith(BUILTIN_PREFIX)) return { kind: "builtin", key: path.slice(BUILTIN_PREFIX.length) };
  if (path.startsWith(CURATED_PREFIX)) return { kind: "curated", key: path.slice(CURATED_PREFIX.length) };
  return null;
}

const ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

/** 12 random characters of the install folder's alphabet. */
export function newPackId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(12)), (b) => ID_ALPHABET[b & 63]).join("");
}

/**
 * Whether `path` is exactly one pack folder of the install folder,
 * `<folder>/<12-character id>`: nothing else may be selected or removed.
 */
export function isInstalledPackPath(path: string, installFolder: string): boolean {
  if (!installFolder) return false;
  const root = cleanSeparators(installFolder);
  const clean = cleanSeparators(path);
  if (!clean.startsWith(root + "/")) return false;
  return /^[A-Za-z0-9_-]{12}$/.test(clean.slice(root.length + 1));
}
