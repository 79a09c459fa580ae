import { defineConfig, type Plugin } from "vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { withStartScripts } from "./boot-guard/inline";
import { lxWorkerSource } from "./src/features/plugins/worker/worker-bundle-plugin.mjs";

// The three entry pages live in their own folders (main/, lyric/, minimode/)
// but the windows load them from the root of the application's origin, so
// the built pages move to the root of the output and their relative
// references ("../assets/…") are rewritten to match ("./assets/…").
function entryPagesAtRoot(): Plugin {
  return {
    name: "qirvo-entry-pages-at-root",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const [fileName, output] of Object.entries(bundle)) {
        if (output.type !== "asset" || !fileName.endsWith(".html") || !fileName.includes("/")) continue;
        const flat = path.posix.basename(fileName);
        const source = typeof output.source === "string" ? output.source : new TextDecoder().decode(output.source);
        delete bundle[fileName];
        this.emitFile({
          type: "asset",
          fileName: flat,
          source: source.replace(/(["'(])\.\.\/assets\//g, "$1./assets/"),
        });
      }
    },
  };
}

// Every entry page gets the same inline boot guard, ahead of its module, and
// the same first-frame theme script.
function inlineBootGuard(): Plugin {
  return { name: "qirvo-boot-guard", transformIndexHtml: { order: "pre", handler: withStartScripts } };
}

const here = fileURLToPath(new URL(".", import.meta.url));

// The about page's links: a JSON file named by QIRVO_ABOUT_LINKS (the build
// setting of the same name), none without it.
const aboutLinksFile = process.env.QIRVO_ABOUT_LINKS;
const aboutLinks = aboutLinksFile ? readFileSync(aboutLinksFile, "utf8") : "";

export default defineConfig({
  base: "./",
  define: { "import.meta.env.VITE_QIRVO_ABOUT_LINKS": JSON.stringify(aboutLinks) },
  resolve: { alias: { "@": path.join(here, "src") } },
  plugins: [inlineBootGuard(), entryPagesAtRoot(), lxWorkerSource(path.join(here, "src"))],
  build: {
    outDir: process.env.QIRVO_WEB_OUT_DIR ?? path.join(here, "dist"),
    emptyOutDir: true,
    // The pages are served in-process from the embedded table; no source maps
    // travel with them.
    sourcemap: false,
    // WebKit fetches a start script named by <link rel="modulepreload"> and
    // then, when the module graph asks for it, again over the application's
    // scheme: the entry pages name none and their scripts come in one round
    // after the entry script. A script loaded later names only its style
    // sheets ahead: a preload link for a script the page already runs would
    // fetch it again, and the others are fetched as its imports.
    modulePreload: {
      resolveDependencies: (_file, deps, { hostType }) =>
        hostType === "html" ? [] : deps.filter((dep) => dep.endsWith(".css")),
    },
    rollupOptions: {
      input: {
        main: path.join(here, "main/mainWindow.html"),
        lyric: path.join(here, "lyric/lyricWindow.html"),
        minimode: path.join(here, "minimode/minimodeWindow.html"),
      },
    },
  },
});
