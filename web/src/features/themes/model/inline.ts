// Inlining of a pack's own files into its style sheet or iframe page: every
// "@/" reference found in a url(), a src= or href= attribute or an @import
// becomes a data address of the file; an unsafe or unreadable reference
// stays as written (the style filter then drops it).
import { safePackPath } from "./theme-pack";

const PATTERNS = [
  /url\(\s*['"]?(@\/[^)'"\s]+)/gi,
  /(?:src|href)\s*=\s*['"](@\/[^'"]+)/gi,
  /@import\s+['"](@\/[^'"]+)['"]\s*;?/gi,
];

/** The distinct "@/" references of a text, in order of first appearance. */
export function packReferences(text: string): string[] {
  const found: Array<[number, string]> = [];
  for (const pattern of PATTERNS) {
    for (const match of text.matchAll(pattern)) found.push([match.index ?? 0, match[1]]);
  }
  found.sort((a, b) => a[0] - b[0]);
  return [...new Set(found.map(([, reference]) => reference))];
}

/**
 * `text` with each safe reference replaced by `load(path)`'s data address.
 * Longer references are replaced first, so "@/a" never cuts into "@/a/b.png".
 */
export async function inlinePackReferences(
  text: string,
  load: (path: string) => Promise<string | null>,
): Promise<string> {
  const resolved: Array<[string, string]> = [];
  for (const reference of packReferences(text)) {
    const path = safePackPath(reference);
    if (path === null) continue;
    const address = await load(path).catch(() => null);
    if (address !== null) resolved.push([reference, address]);
  }
  resolved.sort((a, b) => b[0].length - a[0].length);
  let out = text;
  for (const [reference, address] of resolved) out = out.split(reference).join(address);
  return out;
}
