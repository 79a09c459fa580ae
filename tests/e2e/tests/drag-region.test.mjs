// Frameless windows move from their drag regions: a press on a marked
// element starts a window move; a press on a button inside it does not.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pointerCounts, startDriven } from "../lib/program.mjs";
import { mappedWindow, windowInfo } from "../lib/x11.mjs";
import { dragWindow } from "../lib/desktop.mjs";

function xdotool(...args) {
  execFileSync("xdotool", args.map(String));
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

  const handled = await pointerCounts(driver);
  const before = windowInfo(main.id);
  // On the button: the page sees the press and the release (no move holds
  // the pointer), and the window stays.
  const counts = await handled();
  const button = { x: before.x + 330, y: before.y + 40 };
  xdotool("mousemove", button.x, button.y, "mousedown", 1);
  await waitFor("the press on the button handled", async () => (await handled()).down > counts.down);
  for (let step = 1; step <= 4; step++) xdotool("mousemove", button.x + 30 * step, button.y + 22 * step);
  xdotool("mouseup", 1);
  await waitFor("the release handled", async () => (await handled()).up > counts.up);
  const afterButton = windowInfo(main.id);
  assert.deepEqual([afterButton.x, afterButton.y], [before.x, before.y], "a button is not a drag handle");

  const from = { x: before.x + 100, y: before.y + 40 };
  const moved = await dragWindow(main.id, from, { x: from.x + 120, y: from.y + 90 }, handled);
  assert.ok(
    Math.abs(moved.x - (before.x + 120)) <= 2 && Math.abs(moved.y - (before.y + 90)) <= 2,
    `moved to ${moved.x},${moved.y} from ${before.x},${before.y}`,
  );
});
