// The layering of the web sources: `shared/` knows no feature and no wiring;
// a feature knows `shared/` and itself, never another feature or the wiring;
// only `app/` and the entry modules put features together, and they reach a
// feature only through its one public module (`features/<name>/index.ts`;
// style sheets excepted).
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const SRC = path.resolve(__dirname, "..");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(entry.name) ? [full] : [];
  });
}

const IMPORT = /(?:import|export)\s[^;]*?from\s+["']([^"']+)["']|import\s*\(\s*["']([^"']+)["']\s*\)|import\s+["']([^"']+)["']/g;

/** Where an import lands, as a path below src/, or null for a package. */
function target(file: string, spec: string): string | null {
  if (spec.startsWith("@/")) return spec.slice(2);
  if (spec.startsWith(".")) return path.relative(SRC, path.resolve(path.dirname(file), spec));
  return null;
}

/** "shared", "app", "entries", "features/<name>" or another top folder. */
function layer(rel: string): string {
  const [top, second] = rel.split(path.sep).join("/").split("/");
  return top === "features" ? `features/${second}` : top;
}

function violations(): string[] {
  const found: string[] = [];
  for (const file of sourceFiles(SRC)) {
    const rel = path.relative(SRC, file);
    const from = layer(rel);
    const text = readFileSync(file, "utf8");
    for (const match of text.matchAll(IMPORT)) {
      const spec = match[1] ?? match[2] ?? match[3];
      const to = target(file, spec);
      if (to === null) continue;
      const dest = layer(to);
      const wiring = from === "app" || from === "entries";
      const publicModule = [dest, `${dest}/index`].includes(to.split(path.sep).join("/").replace(/\.tsx?$/, ""));
      const refused =
        (from === "shared" && (dest.startsWith("features/") || dest === "app" || dest === "entries")) ||
        (from.startsWith("features/") && ((dest.startsWith("features/") && dest !== from) || dest === "app" || dest === "entries")) ||
        (wiring && dest.startsWith("features/") && !publicModule && !to.endsWith(".css"));
      if (refused) found.push(`${rel} imports ${spec}`);
    }
  }
  return found;
}

describe("source layering", () => {
  it("shared/ imports no feature, features import no other feature or the wiring, the wiring imports features' public modules only", () => {
    expect(violations()).toEqual([]);
  });
});
