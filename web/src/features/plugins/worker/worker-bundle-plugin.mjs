// Build step: bundles the script worker into one self-contained classic
// script (its libraries included, no imports) and offers its text to the
// page code as the module "virtual:lx-worker-source". The page starts the
// worker from that text inside the script's sandbox frame.
import path from "node:path";
import { build } from "vite";

const VIRTUAL = "virtual:lx-worker-source";
const RESOLVED = "\0" + VIRTUAL;

export async function bundleLxWorker(srcDir, minify = true) {
  const result = await build({
    configFile: false,
    logLevel: "error",
    resolve: { alias: { "@": srcDir } },
    build: {
      write: false,
      minify,
      sourcemap: false,
      lib: {
        entry: path.join(srcDir, "features/plugins/worker/lx-worker.ts"),
        formats: ["iife"],
        name: "lxWorker",
        fileName: () => "lx-worker.js",
      },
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

export function lxWorkerSource(srcDir, minify = true) {
  let code;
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
 * the worker's text) into one classic script; answers its text. The worker
 * is left readable unless `minifyWorker` asks for it as the program ships it.
 */
export async function bundlePageHarness(srcDir, entry, minifyWorker = false) {
  const result = await build({
    configFile: false,
    logLevel: "error",
    resolve: { alias: { "@": srcDir } },
    plugins: [lxWorkerSource(srcDir, minifyWorker)],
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
