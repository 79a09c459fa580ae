// Theme pack cases' helpers: ZIP archives built at test time, and the
// program started up to its shell with the theme service in place.
import { createServer } from "node:http";
import { deflateRawSync } from "node:zlib";
import { onCleanup, waitFor } from "./harness.mjs";
import { inPage, startDriven } from "./program.mjs";
import { findClientWindow } from "./desktop.mjs";
import { windowInfo } from "./x11.mjs";

// A ZIP archive of {name: bytes} with deflated entries, and of {name: {body,
// size}} whose deflated bytes are given with the size they declare.
export function zipOf(files, deflated = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  const entries = [
    ...Object.entries(files).map(([name, content]) => {
      const data = Buffer.from(content);
      return [name, deflateRawSync(data), data.length];
    }),
    ...Object.entries(deflated).map(([name, { body, size }]) => [name, body, size]),
  ];
  for (const [name, body, size] of entries) {
    const nameBytes = Buffer.from(name);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, body);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// The program with its main window mapped and the shell and theme service
// ready; `main` is the main window's X window (inside a window manager's
// frame too). `options` go to startDriven (`hiddenPages`).
export async function startedWithShell(sandbox, env = sandbox.env, options = {}) {
  const run = await startDriven(sandbox, { ...options, env });
  const main = await waitFor(
    "the main window",
    () => {
      const w = findClientWindow("main", run.programPid);
      return w && windowInfo(w.id).mapped && w;
    },
    { timeoutMs: 30_000 },
  );
  await waitFor(
    "the shell",
    async () =>
      (
        await inPage(
          run.driver,
          `return !!document.querySelector(".l-app-shell .l-sidebar") && !!window["@infra/themepack"]`,
        )
      ).v,
    { timeoutMs: 30_000 },
  );
  return { ...run, main };
}

// A loopback server that answers every request empty and logs its path: a
// hostile pack must never reach it. {port, requests}
export async function startRequestWatcher() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.end("");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  onCleanup(() => new Promise((r) => server.close(r)));
  return { port: server.address().port, requests };
}
