// A desktop around the program for window tests: openbox (a real window
// manager: _NET_WM_STATE, work areas, moves) and xcompmgr (a compositor, so
// transparent windows are transparent), both ended after the case.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { onCleanup, sleep, waitFor } from "./harness.mjs";
import { windowInfo } from "./x11.mjs";

function startDetached(command, args) {
  const child = spawn(command, args, { stdio: "ignore" });
  const exited = new Promise((r) => child.on("exit", r));
  onCleanup(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(3000)]);
    }
  });
  return child;
}

function rootProperty(name) {
  try {
    return execFileSync("xprop", ["-root", name], { encoding: "utf8" });
  } catch {
    return "";
  }
}

// Starts the window manager (and the compositor) and waits until the window
// manager has published its work area.
export async function startDesktop({ compositor = true, background = "#3a6ea5" } = {}) {
  execFileSync("xsetroot", ["-solid", background]);
  startDetached("openbox", ["--sm-disable"]);
  await waitFor("openbox's work area", () => /_NET_WORKAREA\(CARDINAL\) = \d/.test(rootProperty("_NET_WORKAREA")), {
    timeoutMs: 15_000,
  });
  if (compositor) {
    startDetached("xcompmgr", []);
    // A compositor owns the screen's compositing selection while it composites.
    const owner = toolProgram("selection_owner", "x11");
    await waitFor(
      "the compositor",
      () => execFileSync(owner, ["_NET_WM_CM_S0"], { encoding: "utf8" }).trim() !== "0x0",
      { timeoutMs: 15_000 },
    );
  }
}

// Two monitors side by side on the one Xvfb screen (RandR 1.5 monitors);
// removed after the case.
export function splitScreen(width, height) {
  const half = Math.floor(width / 2);
  execFileSync("xrandr", ["--setmonitor", "qirvo-left", `${half}/300x${height}/300+0+0`, "none"]);
  execFileSync("xrandr", ["--setmonitor", "qirvo-right", `${width - half}/300x${height}/300+${half}+0`, "none"]);
  onCleanup(() => {
    for (const name of ["qirvo-left", "qirvo-right"]) {
      try {
        execFileSync("xrandr", ["--delmonitor", name]);
      } catch {}
    }
  });
}

export function xdotool(...args) {
  return execFileSync("xdotool", args.map(String), { encoding: "utf8" });
}

// The program's windows with the X role `label`, also when a window manager
// has reparented them into frames (a frame is then the top-level window).
// Only windows whose title begins with `titlePrefix` are looked at.
export function findClientWindows(label, pid, { titlePrefix = "Qirvo" } = {}) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  const found = [];
  for (const line of tree.split("\n")) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": /);
    if (!m || !m[2].startsWith(titlePrefix)) continue;
    try {
      const props = execFileSync("xprop", ["-id", m[1], "WM_WINDOW_ROLE", "_NET_WM_PID"], { encoding: "utf8" });
      const role = props.match(/WM_WINDOW_ROLE\(STRING\) = "(.*)"/);
      const owner = props.match(/_NET_WM_PID\(CARDINAL\) = (\d+)/);
      if (role && role[1] === label && (pid == null || (owner && Number(owner[1]) === pid))) found.push({ id: m[1] });
    } catch {}
  }
  return found;
}

export function findClientWindow(label, pid) {
  return findClientWindows(label, pid)[0] ?? null;
}

function shown(id) {
  try {
    return windowInfo(id).mapped;
  } catch {
    return false; // destroyed
  }
}

/**
 * Answers the GTK file dialog `id` with `path`, typed into its location bar
 * (`field: "location"`, the open dialog) or over its name (`field: "name"`,
 * the save dialog), then Return; resolves once the dialog has gone. The keys
 * reach the dialog in order through the X server, so none waits for the one
 * before. A path the entry's completion garbled leaves the dialog open: it
 * is then typed again over the entry's text.
 */
export async function answerFileDialog(id, path, { field = "location" } = {}) {
  xdotool("windowfocus", "--sync", id);
  for (let attempt = 0; ; attempt++) {
    if (attempt === 0 && field === "location") xdotool("key", "--clearmodifiers", "ctrl+l");
    else xdotool("key", "--clearmodifiers", "ctrl+a");
    xdotool("type", "--delay", 20, path);
    xdotool("key", "Return");
    try {
      await waitFor("the file dialog to close", () => !shown(id), { timeoutMs: 10_000 });
      return;
    } catch (error) {
      if (attempt === 2 || !shown(id)) throw error;
      xdotool("windowfocus", "--sync", id);
    }
  }
}

/**
 * Drags a window by a press at the screen point `from` on its drag region,
 * to the screen point `to`. `handled()` answers the page's count of presses
 * handled (see `pointerCounts`): the pointer moves only once the page has
 * handed the press to the host, which starts the move from where the
 * pointer is. Released once the window has followed the pointer; answers
 * the window's geometry.
 */
export async function dragWindow(id, from, to, handled) {
  const start = windowInfo(id);
  const before = (await handled()).down;
  xdotool("mousemove", from.x, from.y, "mousedown", 1);
  await waitFor("the press handled", async () => (await handled()).down > before);
  for (let step = 1; step <= 4; step++) {
    xdotool(
      "mousemove",
      Math.round(from.x + ((to.x - from.x) * step) / 4),
      Math.round(from.y + ((to.y - from.y) * step) / 4),
    );
  }
  const want = { x: start.x + to.x - from.x, y: start.y + to.y - from.y };
  let nudge = 0;
  const moved = await waitFor("the window to follow the pointer", () => {
    const g = windowInfo(id);
    if (Math.abs(g.x - want.x) <= 2 && Math.abs(g.y - want.y) <= 2) return g;
    // A motion the mover had not yet seen: move once more (a pixel to and fro).
    nudge = 1 - nudge;
    xdotool("mousemove", to.x + nudge, to.y);
    return null;
  });
  xdotool("mouseup", 1);
  return moved;
}

/**
 * Drags in a page with the first button through the screen `points`: the
 * press at the first, then each next move once the page has been told of
 * the one before (`counts`, from `pointerCounts`), so every step reaches the
 * page as a step. The button stays down: the caller releases it.
 */
export async function dragThrough(points, counts) {
  const [first, ...rest] = points;
  xdotool("mousemove", first.x, first.y, "mousedown", 1);
  for (const p of rest) {
    const before = (await counts()).moves;
    xdotool("mousemove", p.x, p.y);
    await waitFor("the page to see the move", async () => (await counts()).moves > before);
  }
}

/** A desktop handler for http(s) and mailto links that only writes down what it was given. */
export function recordOpener(sandbox) {
  const log = join(sandbox.dirs.root, "opened.txt");
  const apps = join(sandbox.dirs.data, "applications");
  mkdirSync(apps, { recursive: true });
  const recorder = join(sandbox.dirs.root, "record-open.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(
    join(apps, "qirvo-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n`,
  );
  writeFileSync(
    join(sandbox.dirs.config, "mimeapps.list"),
    "[Default Applications]\n" +
      ["http", "https", "mailto", "file"].map((s) => `x-scheme-handler/${s}=qirvo-test-opener.desktop`).join("\n") +
      "\n",
  );
  return () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
}

const tools = join(dirname(fileURLToPath(import.meta.url)), "../tools");

// A small helper program of tools/ (C), built into build/e2e-tools on first
// use or after its source changed; `pkg` names its pkg-config module.
function toolProgram(name, pkg) {
  const source = join(tools, `${name}.c`);
  const program = join(tools, "../../../build/e2e-tools", name);
  if (!existsSync(program) || statSync(program).mtimeMs < statSync(source).mtimeMs) {
    mkdirSync(dirname(program), { recursive: true });
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", pkg], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("cc", ["-o", program, source, ...flags]);
  }
  return program;
}

// Runs a helper program until the case ends; `output()` is what it printed.
function startTool(program, args, env) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"], env });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  const exited = new Promise((r) => child.on("exit", r));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
  };
  onCleanup(stop);
  return { output: () => out, stop };
}

/**
 * A tray host on the session bus of `env` (the suite's own by default): the
 * status-notifier watcher of tools/sni_watcher.c. `items()` lists the icons
 * registered with it; `stop()` takes it away again.
 */
export async function startTrayHost(env = process.env) {
  const tool = startTool(toolProgram("sni_watcher", "gio-2.0"), [], env);
  await waitFor("the tray host", () => /^ready$/m.test(tool.output()));
  return {
    items: () => [...tool.output().matchAll(/^item (.+)$/gm)].map((m) => m[1]),
    stop: tool.stop,
  };
}

/**
 * A file manager's drag: a small GTK window at (x, y) offering `uris` as
 * text/uri-list over XDND (tools/drag_source.c). `dragTo(x, y)` presses the
 * first button on it, moves the pointer past GTK's drag threshold once the
 * source has seen the press, on to the screen point once the drag has begun,
 * and releases it there once the window under it has taken the offer;
 * `ended()` answers the
 * source's verdict ("dropped …", "cancelled" or "failed …").
 */
export async function startDragSource(x, y, uris) {
  const tool = startTool(toolProgram("drag_source", "gtk+-3.0"), [String(x), String(y), ...uris]);
  const out = () => tool.output();
  const id = await waitFor("the drag source's window", () => out().match(/^ready (0x[0-9a-f]+)$/m)?.[1]);
  const lines = (pattern) =>
    out()
      .split("\n")
      .filter((l) => pattern.test(l)).length;
  return {
    id,
    async dragTo(toX, toY) {
      const from = [x + 40, y + 40];
      const presses = lines(/^pressed$/);
      const begun = lines(/^begun$/);
      xdotool("mousemove", from[0], from[1], "mousedown", 1);
      await waitFor("the press at the drag source", () => lines(/^pressed$/) > presses);
      // Past GTK's drag threshold (8 px), then on to the target in steps.
      xdotool("mousemove", from[0] + 20, from[1]);
      await waitFor("the drag to begin", () => lines(/^begun$/) > begun);
      for (let step = 1; step <= 12; step++) {
        xdotool(
          "mousemove",
          Math.round(from[0] + 20 + ((toX - from[0] - 20) * step) / 12),
          Math.round(from[1] + ((toY - from[1]) * step) / 12),
        );
      }
      xdotool("mousemove", toX + 2, toY + 2);
      // Released once the window under the pointer takes the offer.
      await waitFor("the target to take the offer", () =>
        /^offered [1-9]\d*$/.test(
          out()
            .match(/^offered \d+$/gm)
            ?.at(-1) ?? "",
        ),
      );
      xdotool("mouseup", 1);
    },
    ended: () => waitFor("the end of the drag", () => out().match(/^(dropped \d+|cancelled|failed \d+)$/m)?.[1]),
  };
}
