// Types of worker-bundle-plugin.mjs (plain JavaScript, shared with the build, the tests and the benchmarks).
import type { Plugin } from "vite";

export function bundleLxWorker(srcDir: string, minify?: boolean): Promise<string>;
export function lxWorkerSource(srcDir: string, minify?: boolean): Plugin;
/** Bundles a page-side harness that may import the sandbox frame into one classic script; answers its text. */
export function bundlePageHarness(srcDir: string, entry: string, minifyWorker?: boolean): Promise<string>;
