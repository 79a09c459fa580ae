// Real WebDAV servers for the end-to-end tests (tests/support/webdav-server.sh:
// `rclone serve webdav` or Apache with mod_dav on loopback, Basic auth, plain
// or TLS), and a gate: a loopback relay in front of one that can hold a chosen
// request, or its answer, until the test lets it go.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request as httpRequest, createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onCleanup } from "./harness.mjs";

const script = resolve(dirname(fileURLToPath(import.meta.url)), "../../support/webdav-server.sh");

export const DAV_USER = "alice";
export const DAV_PASSWORD = "e2e-Pa55:w0rd!";
// Where the backup keeps its document, relative to the collection.
export const DOCUMENT = "QirvoPlayer/QirvoPlayerBackup.json";

/**
 * Starts `kind` ("rclone" | "apache"); with `tls` (makeTestCa's answer) over
 * https. Answers {kind, url, port, dir, document(), put(text), stop(),
 * start()}: `url` is the collection, `document()` the stored backup text or
 * null, `put` stores one; stop() and start() end and bring back the same
 * server on the same port.
 */
export function startWebDav(kind, { tls, address = "127.0.0.1" } = {}) {
  // Directly in the temporary folder: Apache started as root serves as www-data.
  const dir = mkdtempSync(join(tmpdir(), "qirvo-e2e-dav-"));
  const env = { ...process.env, WEBDAV_USER: DAV_USER, WEBDAV_PASSWORD: DAV_PASSWORD };
  const options = [
    "--address",
    address,
    ...(tls ? ["--tls", join(tls.dir, "server.pem"), join(tls.dir, "server.key")] : []),
  ];
  const run = (...args) => execFileSync("bash", [script, ...args], { env, encoding: "utf8" });
  const line = run("start", kind, dir, ...options);
  const port = Number(/port=(\d+)/.exec(line)[1]);
  const server = {
    kind,
    port,
    dir,
    url: /url=(\S+)/.exec(line)[1],
    document() {
      const file = join(dir, "data", DOCUMENT);
      return existsSync(file) ? readFileSync(file, "utf8") : null;
    },
    stop: () => run("stop", dir),
    start: () => run("start", kind, dir, ...options, "--port", String(port)),
    /** Stores `text` as the document through the server itself. */
    put(text) {
      const auth = ["-u", `${DAV_USER}:${DAV_PASSWORD}`, ...(tls ? ["--cacert", tls.caFile] : [])];
      spawnSync("curl", ["-s", ...auth, "-X", "MKCOL", `${this.url}QirvoPlayer`, "-o", "/dev/null"]);
      execFileSync("curl", ["-sf", ...auth, "-T", "-", `${this.url}${DOCUMENT}`, "-o", "/dev/null"], { input: text });
    },
  };
  onCleanup(() => {
    try {
      run("stop", dir);
    } catch {}
    rmSync(dir, { recursive: true, force: true });
  });
  return server;
}

/**
 * A relay on 127.0.0.1 in front of `upstream` (a plain http collection URL).
 * `hold(method, stage)` catches the next request of that method, before it is
 * passed on ("request") or before its answer is passed back ("response"):
 * {arrived: Promise, release()}. A request whose server is gone loses its
 * connection. Answers {url, requests, hold}; `requests` lists {method, path,
 * headers, status, bytes (of both bodies), answerHeaders (once the server
 * answered)} as they pass.
 */
export async function startGate(upstream) {
  const target = new URL(upstream);
  const holds = [];
  const requests = [];
  const waitFor = (method, stage) => {
    const i = holds.findIndex((h) => h.method === method && h.stage === stage);
    if (i < 0) return Promise.resolve();
    const [held] = holds.splice(i, 1);
    held.arrive();
    return held.released;
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const seen = {
        method: req.method,
        path: req.url,
        headers: req.headers,
        status: null,
        bytes: Buffer.concat(chunks).length,
      };
      requests.push(seen);
      await waitFor(req.method, "request");
      const out = httpRequest(
        { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
        (answer) => {
          const body = [];
          answer.on("data", (c) => body.push(c));
          answer.on("end", async () => {
            seen.answerHeaders = answer.headers;
            await waitFor(req.method, "response");
            seen.status = answer.statusCode;
            seen.bytes += Buffer.concat(body).length;
            res.writeHead(answer.statusCode, answer.headers);
            res.end(Buffer.concat(body));
          });
        },
      );
      out.on("error", () => res.destroy());
      out.end(Buffer.concat(chunks));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const close = () => new Promise((r) => server.close(r));
  onCleanup(async () => {
    for (const h of holds.splice(0)) h.release();
    server.closeAllConnections();
    await close();
  });
  return {
    url: `http://127.0.0.1:${server.address().port}${target.pathname}`,
    requests,
    hold(method, stage = "request") {
      let arrive, release;
      const arrived = new Promise((r) => (arrive = r));
      const released = new Promise((r) => (release = r));
      holds.push({ method, stage, arrive, released, release });
      return { arrived, release };
    },
  };
}
