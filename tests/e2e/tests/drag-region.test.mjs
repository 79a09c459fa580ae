// Frameless windows move from their drag regions: a press on a marked
// element starts a window move; a press on a button inside it does not.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test, sleep, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";
import { mappedWindow, windowInfo } from "../lib/x11.mjs";

function xdotool(...args) {
  execFileSync("xdotool", args.map(String));
}

async function dragBy(from, dx, dy) {
  xdotool("mousemove", from.x, from.y);
  await sleep(150);
  xdotool("mousedown", 1);
  await sleep(400); // the page asks the host to start the move
  for (let step = 1; step <= 4; step++) {
    xdotool("mousemove", from.x + (dx * step) / 4, from.y + (dy * step) / 4);
    await sleep(100);
  }
  xdotool("mouseup", 1);
  await sleep(300);
}

test("a press in a drag region moves the main window; a button inside it does not", async () => {
  const sandbox = makeSandbox();
  const { driver, programPid } = await startDriven(sandbox);
  const main = await mappedWindow("main", programPid);
  const r = await inPage(
    driver,
    `const bar = document.createElement("div");
     bar.setAttribute("data-drag-region", "");
     bar.style.cssText = "position:fixed;left:0;top:0;width:400px;height:80px;background:#333;z-index:2147483647";
     const button = document.createElement("button");
     button.textContent = "x";
     button.style.cssText = "position:absolute;left:300px;top:10px;width:60px;height:60px";
     bar.appendChild(button);
     document.body.appendChild(bar);
     await new Promise((r) => requestAnimationFrame(() => r()));
     return true;`,
  );
  assert.deepEqual(r, { ok: true, v: true });

  const before = windowInfo(main.id);
  await dragBy({ x: before.x + 330, y: before.y + 40 }, 120, 90); // on the button
  const afterButton = windowInfo(main.id);
  assert.deepEqual([afterButton.x, afterButton.y], [before.x, before.y], "a button is not a drag handle");

  await dragBy({ x: before.x + 100, y: before.y + 40 }, 120, 90);
  const moved = await waitFor(
    "the window to move",
    () => {
      const info = windowInfo(main.id);
      return (info.x !== before.x || info.y !== before.y) && info;
    },
    { timeoutMs: 3000 },
  );
  assert.ok(
    Math.abs(moved.x - (before.x + 120)) <= 2 && Math.abs(moved.y - (before.y + 90)) <= 2,
    `moved to ${moved.x},${moved.y} from ${before.x},${before.y}`,
  );
});
