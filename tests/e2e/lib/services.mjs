// Simulated internet services for end-to-end tests and benchmarks: a test CA
// made with openssl at test time, a fixture server that answers by Host on
// one loopback port (TLS and plain HTTP alike) and logs every request, and
// the simulated-services file the program reads under --automation
// (QIRVO_TEST_SERVICES: host map, loopback list, CA, service values).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { Duplex } from "node:stream";
import { join } from "node:path";
import { onCleanup } from "./harness.mjs";

function openssl(dir, ...args) {
  execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
}

// A throwaway CA and one server certificate for `names` (plus localhost and
// 127.0.0.1), signed by it: {dir, caFile, ca, cert, key} (PEM texts). The
// folder goes after the case.
export function makeTestCa(names = []) {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-test-ca-"));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  const alt = ["IP:127.0.0.1", "DNS:localhost", ...names.map((n) => `DNS:${n}`)].join(",");
  writeFileSync(
    join(dir, "ext.cnf"),
    `subjectAltName=${alt}\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n`,
  );
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  openssl(
    dir,
    "req",
    "-x509",
    ...ec,
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=Qirvo Test CA",
  );
  openssl(dir, "req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", `/CN=${names[0] ?? "localhost"}`);
  openssl(
    dir,
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "2",
    "-extfile",
    "ext.cnf",
  );
  const read = (name) => readFileSync(join(dir, name), "utf8");
  return { dir, caFile: join(dir, "ca.pem"), ca: read("ca.pem"), cert: read("server.pem"), key: read("server.key") };
}

// The socket as a plain stream: TLS over a socket reads from its handle and
// would miss the bytes already read to tell TLS from HTTP; over a stream it
// reads what the stream gives, those bytes first.
function streamOf(socket) {
  const stream = new Duplex({
    read() {
      socket.resume();
    },
    write(chunk, encoding, done) {
      socket.write(chunk, encoding, done);
    },
    final(done) {
      socket.end();
      done();
    },
    destroy(error, done) {
      socket.destroy();
      done(error);
    },
  });
  socket.on("data", (chunk) => {
    if (!stream.push(chunk)) socket.pause();
  });
  socket.on("end", () => stream.push(null));
  socket.on("close", () => stream.destroy());
  socket.on("error", () => {});
  return stream;
}

// One fixture server on 127.0.0.1 for several simulated hosts. `hosts` maps a
// host name (lower case, no port) to a handler `(req, res, body)` in the form
// of node:http (`body` is the whole request body as a Buffer). A request for
// another host gets 421. With `tls` (from makeTestCa) the port speaks TLS and
// plain HTTP both, told apart by the first byte, so one entry of the host map
// serves https and http URLs of a name.
//
// Answers {port, requests, connections, close()}: `requests` lists every
// request as {host, method, path, headers, body (text), tls}; `connections`
// counts the connections accepted.
export async function startServiceFixture({ hosts, tls } = {}) {
  const requests = [];
  let connections = 0;
  const answer = (secure) => (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const body = Buffer.concat(chunks);
      const host = String(req.headers.host ?? "")
        .replace(/:\d+$/, "")
        .toLowerCase();
      requests.push({
        host,
        method: req.method,
        path: req.url,
        headers: req.headers,
        body: body.toString("utf8"),
        tls: secure,
      });
      const handler = hosts?.[host];
      if (!handler) {
        res.writeHead(421, { "Content-Type": "text/plain" });
        res.end(`no simulated service for ${host}`);
        return;
      }
      try {
        await handler(req, res, body);
      } catch (error) {
        if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
        res.end(String(error?.stack ?? error));
      }
    });
  };
  const plain = createHttpServer(answer(false));
  const secure = tls ? createHttpsServer({ key: tls.key, cert: tls.cert }, answer(true)) : null;
  const sockets = new Set();
  const front = createNetServer((socket) => {
    connections++;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.once("data", (first) => {
      socket.pause();
      socket.unshift(first);
      if (secure && first[0] === 0x16) secure.emit("connection", streamOf(socket));
      else plain.emit("connection", socket);
      socket.resume();
    });
  });
  await new Promise((resolve, reject) => front.listen(0, "127.0.0.1", resolve).on("error", reject));
  const close = () =>
    new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      front.close(() => resolve());
    });
  onCleanup(close);
  return {
    port: front.address().port,
    requests,
    get connections() {
      return connections;
    },
    close,
  };
}

// Writes the simulated-services file into the sandbox and answers the
// sandbox's environment with QIRVO_TEST_SERVICES naming it. `hosts`: host
// name (or "name:port") → loopback port; `loopback`: "127.0.0.1:port" texts
// the public-target policy lets through; `ca`: a PEM file (makeTestCa's
// caFile); `values`: service configuration texts; `dns`: host name → the
// numeric address the web views' proxy gets as its DNS answer.
export function servicesEnv(sandbox, { hosts, loopback, ca, values, dns } = {}) {
  const dir = join(sandbox.dirs.root, "services");
  mkdirSync(dir, { recursive: true });
  const file = join(dir, "services.json");
  const document = {};
  if (hosts) document.hosts = hosts;
  if (loopback) document.loopback = loopback;
  if (ca) document.ca = ca;
  if (values) document.values = values;
  if (dns) document.dns = dns;
  writeFileSync(file, JSON.stringify(document, null, 2));
  return { ...sandbox.env, QIRVO_TEST_SERVICES: file };
}
