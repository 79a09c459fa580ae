// The program's X windows as the display sees them (xwininfo, xprop), a
// close request the way a window manager sends one, screenshots and screen
// recordings.
import { execFileSync, spawn } from "node:child_process";
import { onCleanup, waitFor } from "./harness.mjs";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

function run(command, args) {
  return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// Top-level windows: [{id, name}]
export function topLevelWindows() {
  const out = run("xwininfo", ["-root", "-children"]);
  const windows = [];
  for (const line of out.split("\n")) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": /);
    if (m) windows.push({ id: m[1], name: m[2] });
  }
  return windows;
}

export function windowPid(id) {
  const m = run("xprop", ["-id", id, "_NET_WM_PID"]).match(/= (\d+)/);
  return m ? Number(m[1]) : null;
}

export function windowRole(id) {
  const m = run("xprop", ["-id", id, "WM_WINDOW_ROLE"]).match(/= "(.*)"/);
  return m ? m[1] : null;
}

// The program's window with the label `label` (its X window role), of the
// process `pid` when given.
export function findWindow(label, pid) {
  return topLevelWindows().find((w) => windowRole(w.id) === label && (pid == null || windowPid(w.id) === pid)) ?? null;
}

export function windowInfo(id) {
  const out = run("xwininfo", ["-id", id]);
  const num = (label) => Number(out.match(new RegExp(label + ":\\s+(-?\\d+)"))[1]);
  return {
    mapped: /Map State: IsViewable/.test(out),
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
  };
}

/** The program's window labelled `label`, once the window manager has mapped it. */
export function mappedWindow(label, pid) {
  return waitFor(
    `the ${label} window`,
    () => {
      const w = findWindow(label, pid);
      return w && windowInfo(w.id).mapped && w;
    },
    { timeoutMs: 30_000 },
  );
}

export function screenSize() {
  const out = run("xwininfo", ["-root"]);
  return {
    width: Number(out.match(/Width:\s+(\d+)/)[1]),
    height: Number(out.match(/Height:\s+(\d+)/)[1]),
  };
}

// The atoms of _NET_WM_STATE, e.g. ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"].
export function netWmState(id) {
  const out = run("xprop", ["-id", id, "_NET_WM_STATE"]);
  const m = out.match(/=\s*(.*)$/m);
  return m
    ? m[1]
        .split(",")
        .map((s) => s.trim())
        .filter(Boolean)
    : [];
}

// WM_DELETE_WINDOW, as a window manager sends it for the close button.
export function requestClose(id) {
  run("python3", [join(here, "..", "tools", "wm_delete.py"), id]);
}

// A picture of one window (by its X id) or of the whole screen, saved as
// build/e2e-shots/<name>.png for review by eye. Returns the file's path.
export function saveShot(name, windowId = "root") {
  const dir = join(here, "../../../build/e2e-shots");
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  run("import", ["-silent", "-window", windowId, file]);
  return file;
}

// Records a rectangle of the screen at `fps` frames per second (ffmpeg's X11
// grabber), each frame as one grey byte per pixel. `frames()` answers the
// frames recorded so far; `stop()` ends the recording and answers them all.
export function startScreenCapture({ x, y, width, height }, fps = 50) {
  const size = width * height;
  const child = spawn(
    "ffmpeg",
    [
      "-loglevel",
      "error",
      "-f",
      "x11grab",
      // The pointer is no part of a window's frame.
      "-draw_mouse",
      "0",
      "-framerate",
      String(fps),
      "-video_size",
      `${width}x${height}`,
      "-i",
      `${process.env.DISPLAY}+${x},${y}`,
      "-f",
      "rawvideo",
      "-pix_fmt",
      "gray",
      "-",
    ],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  const chunks = [];
  let bytes = 0;
  child.stdout.on("data", (d) => {
    chunks.push(d);
    bytes += d.length;
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const frames = () => {
    const all = Buffer.concat(chunks);
    const out = [];
    for (let at = 0; at + size <= all.length; at += size) out.push(all.subarray(at, at + size));
    return out;
  };
  const stop = async () => {
    if (child.exitCode === null) {
      child.stdin.end("q");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill("SIGKILL");
    }
    return frames();
  };
  onCleanup(stop);
  return { frameCount: () => Math.floor(bytes / size), frames, stop };
}
