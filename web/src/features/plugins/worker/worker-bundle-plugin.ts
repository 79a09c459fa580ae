// Build step: bundles the script worker into one self-contained classic
// script (its libraries included, no imports) and offers its text to the
// page code as the module "virtual:lx-worker-source". The page starts the
// worker from that text inside the script's sandbox frame.
import path from "node:path";
import { build, type Plugin } from "vite";

const VIRTUAL = "virtual:lx-worker-source";
const RESOLVED = "\0" + VIRTUAL;

export async function bundleLxWorker(srcDir: string, minify = true): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "error",
    resolve: { alias: { "@": srcDir } },
    build: {
      write: false,
      minify,
      sourcemap: false,
      lib: { entry: path.join(srcDir, "features/plugins/worker/lx-worker.ts"), formats: ["iife"], name: "lxWorker", fileName: () => "lx-worker.js" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const out of outputs) {
    if (!("output" in out)) continue;
    const chunk = out.output.find((o) => o.type === "chunk");
    if (chunk && chunk.type === "chunk") return chunk.code;
  }
  throw new Error("the worker bundle produced no script");
}

export function lxWorkerSource(srcDir: string, minify = true): Plugin {
  let code: Promise<string> | undefined;
  return {
    name: "qirvo-lx-worker-source",
    resolveId: (id) => (id === VIRTUAL ? RESOLVED : undefined),
    async load(id) {
      if (id !== RESOLVED) return undefined;
      code ??= bundleLxWorker(srcDir, minify);
      return "export default " + JSON.stringify(await code) + ";";
    },
  };
}

/**
 * Bundles a page-side test harness that may import the sandbox frame (and so
 * the worker's text) into one classic script; answers its text.
 */
export async function bundlePageHarness(srcDir: string, entry: string): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "error",
    resolve: { alias: { "@": srcDir } },
    plugins: [lxWorkerSource(srcDir, false)],
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(srcDir, entry), formats: ["iife"], name: "pluginHarness", fileName: () => "harness.js" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const out of outputs) {
    if (!("output" in out)) continue;
    const chunk = out.output.find((o) => o.type === "chunk");
    if (chunk && chunk.type === "chunk") return chunk.code;
  }
  throw new Error("the harness bundle produced no script");
}
