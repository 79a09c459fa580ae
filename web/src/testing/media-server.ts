import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";

const TYPES: Record<string, string> = {
  ".mp3": "audio/mpeg",
  ".flac": "audio/flac",
  ".m4a": "audio/mp4",
  ".m3u8": "application/vnd.apple.mpegurl",
  ".ts": "video/mp2t",
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
};

export interface MediaServer {
  origin: string;
  /** Every request seen: path and the headers that matter to the tests. */
  requests: Array<{ path: string; range?: string; authorization?: string; referer?: string; userAgent?: string }>;
  close(): Promise<void>;
}

/**
 * A loopback file server for media tests, with byte ranges and CORS. Special
 * paths: /status/<code> answers that status; /stall/<file> sends most of
 * a file as a stream of unknown length and then goes silent with the
 * connection open; /auth/<file>
 * demands Basic credentials "user name:pa ss"; /chunked/<file> sends the
 * file without a declared length; files are served from `root`.
 */
export async function startMediaServer(root: string): Promise<MediaServer> {
  const requests: MediaServer["requests"] = [];
  const held = new Set<ServerResponse>();
  const server: Server = createServer((req, res) => {
    void handle(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push({
      path: url.pathname,
      range: req.headers.range,
      authorization: req.headers.authorization,
      referer: req.headers.referer,
      userAgent: req.headers["user-agent"],
    });
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "*");
    res.setHeader("Access-Control-Expose-Headers", "Content-Length, Content-Range");
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    let path = decodeURIComponent(url.pathname);
    const status = /^\/status\/(\d{3})$/.exec(path);
    if (status) {
      res.writeHead(Number(status[1]), { "Content-Type": "text/plain" }).end("status page");
      return;
    }
    const stall = path.startsWith("/stall/");
    const auth = path.startsWith("/auth/");
    const chunked = path.startsWith("/chunked/");
    if (stall) path = path.slice("/stall".length);
    if (chunked) path = path.slice("/chunked".length);
    if (auth) {
      path = path.slice("/auth".length);
      const expected = `Basic ${Buffer.from("user name:pa ss").toString("base64")}`;
      if (req.headers.authorization !== expected) {
        res.writeHead(401).end();
        return;
      }
    }
    const file = normalize(join(root, path));
    if (!file.startsWith(normalize(root))) {
      res.writeHead(403).end();
      return;
    }
    let size: number;
    try {
      const info = await stat(file);
      if (!info.isFile()) throw new Error("not a file");
      size = info.size;
    } catch {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const range = stall ? null : /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
    let start = 0;
    let end = size - 1;
    if (range && (range[1] || range[2])) {
      if (range[1]) {
        start = Number(range[1]);
        if (range[2]) end = Math.min(Number(range[2]), size - 1);
      } else {
        start = Math.max(0, size - Number(range[2]));
      }
      if (start > end || start >= size) {
        res.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
        return;
      }
      res.writeHead(206, {
        "Content-Type": type,
        "Accept-Ranges": "bytes",
        "Content-Range": `bytes ${start}-${end}/${size}`,
        "Content-Length": String(end - start + 1),
      });
    } else if (stall) {
      // A stream of unknown length, as a live source looks, that stops.
      res.writeHead(200, { "Content-Type": type });
    } else {
      res.writeHead(200, {
        "Content-Type": type,
        "Accept-Ranges": "bytes",
        ...(chunked ? {} : { "Content-Length": String(size) }),
      });
    }
    if (req.method === "HEAD") {
      res.end();
      return;
    }
    if (stall) {
      // Enough for the decoder to start and play a while, then nothing more on an open connection.
      const cut = Math.min(end, start + Math.floor(size * 0.8));
      held.add(res);
      createReadStream(file, { start, end: cut }).on("data", (chunk) => res.write(chunk));
      return;
    }
    createReadStream(file, { start, end }).pipe(res);
  }

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        for (const res of held) res.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
