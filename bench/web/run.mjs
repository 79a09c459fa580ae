// Builds the page-side benchmark and runs it in Debian's Chromium against the
// host stand-in (no desktop shell needed). Prints the figures as JSON.
// Usage: node bench/web/run.mjs [bench file beside this one, default page-bench.ts]
import { createRequire } from "node:module";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, relative, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "../../web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const playwright = await import(pathToFileURL(require.resolve("playwright-core")).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

const work = mkdtempSync(join(tmpdir(), "qirvo-page-bench-"));
const root = join(work, "page");
mkdirSync(root);
const entry = process.argv[2] ?? "page-bench.ts";
const src = relative(root, join(here, entry)).split("\\").join("/");
writeFileSync(
  join(root, "index.html"),
  `<!doctype html><meta charset="utf-8"><script type="module" src="${src}"></script>`,
);
await build({
  root,
  configFile: false,
  logLevel: "error",
  resolve: { alias: { "@": join(webDir, "src") } },
  build: { outDir: join(work, "dist"), emptyOutDir: true },
});

const dist = join(work, "dist");
const server = createServer((req, res) => {
  const path = join(dist, new URL(req.url, "http://x").pathname.replace(/\/$/, "/index.html"));
  let body;
  try {
    body = readFileSync(path);
  } catch {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": extname(path) === ".html" ? "text/html" : "text/javascript" });
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--enable-precise-memory-info",
  ],
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof window.runPageBench === "function");
  const figures = await page.evaluate(() => window.runPageBench("/bench"));
  console.log(JSON.stringify({ engine: "chromium " + browser.version(), ...figures }, null, 2));
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
