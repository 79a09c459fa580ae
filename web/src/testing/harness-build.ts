import { readFile, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const webDir = fileURLToPath(new URL("../..", import.meta.url));

/**
 * Bundles a page-side test harness into one classic script (no imports), so
 * it can be loaded by a plain page or injected into a running window. The
 * style sheets the harness's modules import are put into the page by the
 * script itself, in the order the modules import them.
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
  const script = join(outDir, "harness.js");
  const sheets = (await readdir(outDir)).filter((name) => name.endsWith(".css"));
  if (sheets.length === 0) return readFile(script, "utf8");
  const css = (await Promise.all(sheets.map((name) => readFile(join(outDir, name), "utf8")))).join("\n");
  const inject = `(() => { const style = document.createElement("style"); style.textContent = ${JSON.stringify(css)}; document.head.appendChild(style); })();\n`;
  const text = inject + (await readFile(script, "utf8"));
  await writeFile(script, text);
  return text;
}
