// The packs shipped with the program: the built-in looks and the store's
// curated packs, whose texts are part of the web interface's assets. Each
// file is its own module, loaded when first asked for.
const FILES = import.meta.glob<string>("/src/shared/theme/{builtin,curated}/*/*", { query: "?raw", import: "default" });

/** "builtin" or "curated" pack `key`'s file `name`, or null when it is not shipped. */
export async function shippedFile(kind: "builtin" | "curated", key: string, name: string): Promise<string | null> {
  const load = FILES[`/src/shared/theme/${kind}/${key}/${name}`];
  return load ? load() : null;
}

/** The file names of a shipped pack. */
export function shippedFileNames(kind: "builtin" | "curated", key: string): string[] {
  const prefix = `/src/shared/theme/${kind}/${key}/`;
  return Object.keys(FILES)
    .filter((path) => path.startsWith(prefix) && !path.slice(prefix.length).includes("/"))
    .map((path) => path.slice(prefix.length));
}

/**
 * A shipped file by its "/res/" path ("theme-store/curated/<key>/<file>" or
 * "builtin-themes/<key>/<file>"), store packs first.
 */
export async function shippedResource(path: string): Promise<{ name: string; text: string } | null> {
  const clean = path.replace(/^\/+/, "").replace(/^res\//, "");
  const match = /^(theme-store\/curated|builtin-themes)\/([^/]+)\/([^/]+)$/.exec(clean);
  if (!match) return null;
  const kind = match[1] === "builtin-themes" ? "builtin" : "curated";
  const text = await shippedFile(kind, match[2], match[3]);
  return text === null ? null : { name: match[3], text };
}

export const BUILTIN_KEYS = ["light", "pure-black"] as const;
export const CURATED_KEYS = [
  "dravik-soft-light",
  "dravik-aurora-dark",
  "lunetta-silk",
  "linear-pulse",
  "hype-wave",
] as const;
