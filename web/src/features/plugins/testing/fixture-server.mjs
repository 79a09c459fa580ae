// The loopback fixture server of the plugin tests: our own sample scripts
// (with their placeholders filled in), an address API, audio and non-audio
// answers, statuses, redirects and a request that is never answered.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const scriptDir = fileURLToPath(new URL("./scripts/", import.meta.url));

/** Our sample script `name` with the fixture origin (and for the hostile script its targets) filled in. */
export function sampleScript(name, origin, targets) {
  return readFileSync(join(scriptDir, name), "utf8")
    .replaceAll("__FIXTURE_ORIGIN__", origin)
    .replaceAll("__TARGETS__", JSON.stringify(targets ?? {}));
}

/** A few bytes that start like an MP3 file. */
const AUDIO = Buffer.concat([Buffer.from("ID3\x03\x00\x00\x00\x00\x00\x00", "latin1"), Buffer.alloc(2048, 0xff)]);

/** `pages`: extra files by path (a test's harness page), with their content type. */
export async function startFixtureServer(scriptTargets, pages = {}) {
  const requests = [];
  const held = new Set();
  let heldCount = 0;
  let closedWaiters = [];
  let origin = "";

  const handle = (req, res) => {
    const url = new URL(req.url ?? "/", origin);
    requests.push(url.pathname + url.search);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "*");
    if (req.method === "OPTIONS") return res.writeHead(204).end();
    const path = url.pathname;
    const page = pages[path];
    if (page) return res.writeHead(200, { "content-type": page.type }).end(page.body);
    if (path.startsWith("/scripts/")) {
      try {
        const text = sampleScript(path.slice("/scripts/".length), origin, scriptTargets);
        return res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" }).end(text);
      } catch {
        return res.writeHead(404).end();
      }
    }
    if (path === "/api/url") {
      const id = url.searchParams.get("id") ?? "";
      const status = /^\d{3}$/.test(id) ? Number(id) : 200;
      if (status !== 200)
        return res.writeHead(status, { "content-type": "application/json" }).end('{"error":"status"}');
      const target =
        id === "html"
          ? origin + "/page.html"
          : id === "none"
            ? undefined
            : origin + "/audio/tone.mp3?q=" + url.searchParams.get("q");
      return res
        .writeHead(200, { "content-type": "application/json" })
        .end(JSON.stringify(target ? { url: target } : {}));
    }
    if (path === "/audio/tone.mp3")
      return res
        .writeHead(200, { "content-type": "audio/mpeg", "content-length": AUDIO.length })
        .end(req.method === "HEAD" ? undefined : AUDIO);
    if (path === "/page.html")
      return res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end("<!doctype html><title>x</title>");
    if (path === "/echo")
      return res.writeHead(200, { "content-type": "application/json" }).end(
        JSON.stringify({
          size: Number(url.searchParams.get("size") ?? 0),
          pad: "x".repeat(Number(url.searchParams.get("size") ?? 0)),
        }),
      );
    const status = /^\/status\/(\d{3})$/.exec(path);
    if (status) return res.writeHead(Number(status[1]), { "content-type": "text/plain" }).end("status " + status[1]);
    if (path === "/redirect") return res.writeHead(302, { location: url.searchParams.get("to") ?? "/" }).end();
    if (path === "/hold") {
      heldCount += 1;
      held.add(res);
      res.on("close", () => {
        held.delete(res);
        const waiters = closedWaiters;
        closedWaiters = [];
        for (const w of waiters) w();
      });
      return;
    }
    res.writeHead(404).end();
  };

  const server = createServer(handle);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    port,
    requests,
    heldClosed: () => new Promise((resolve) => closedWaiters.push(resolve)),
    heldCount: () => heldCount,
    async close() {
      for (const res of held) res.destroy();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
