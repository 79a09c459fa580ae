// Puts the one boot guard into an entry page where its mark stands. The build
// does this for all three pages, so they always carry the same text.
import { readFileSync } from "node:fs";

export const BOOT_GUARD_MARK = "<!-- boot-guard -->";

const guard = readFileSync(new URL("./boot-guard.js", import.meta.url), "utf8");

export function withBootGuard(html: string): string {
  if (!html.includes(BOOT_GUARD_MARK)) throw new Error("an entry page has no boot guard mark");
  return html.replace(BOOT_GUARD_MARK, () => `<script>\n${guard}</script>`);
}
