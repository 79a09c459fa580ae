// Puts the one boot guard, and the cached theme's first-frame script, into an
// entry page where their marks stand. The build does this for all three
// pages, so they always carry the same text.
import { readFileSync } from "node:fs";

export const BOOT_GUARD_MARK = "<!-- boot-guard -->";

export const THEME_CACHE_MARK = "<!-- theme-cache -->";

const guard = readFileSync(new URL("./boot-guard.js", import.meta.url), "utf8");
const themeCache = readFileSync(new URL("./theme-cache.js", import.meta.url), "utf8");

export function withBootGuard(html: string): string {
  if (!html.includes(BOOT_GUARD_MARK)) throw new Error("an entry page has no boot guard mark");
  return html.replace(BOOT_GUARD_MARK, () => `<script>\n${guard}</script>`);
}

export function withThemeCache(html: string): string {
  if (!html.includes(THEME_CACHE_MARK)) throw new Error("an entry page has no theme cache mark");
  return html.replace(THEME_CACHE_MARK, () => `<script>\n${themeCache}</script>`);
}

/** Both inline scripts of an entry page. */
export function withStartScripts(html: string): string {
  return withThemeCache(withBootGuard(html));
}
