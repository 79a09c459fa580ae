import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const webDir = fileURLToPath(new URL("../..", import.meta.url));

/**
 * Bundles a page-side test harness into one classic script (no imports), so
 * it can be loaded by a plain page or injected into a running window.
 * Returns the script text.
 */
export async function buildHarnessScript(entry: string, outDir: string): Promise<string> {
  await build({
    configFile: false,
    logLevel: "error",
    root: webDir,
    resolve: { alias: { "@": join(webDir, "src") } },
    // Library mode leaves React's build switch to the bundler's user.
    mode: "production",
    oxc: { jsx: { runtime: "automatic", development: false } },
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(webDir, entry), formats: ["iife"], name: "qirvoHarness", fileName: () => "harness.js" },
    },
  });
  return readFile(join(outDir, "harness.js"), "utf8");
}
