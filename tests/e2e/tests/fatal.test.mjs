// Start-up failures end the program with code 101 and say why on stderr.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, sleep } from "../lib/harness.mjs";
import { makeSandbox, startProgram } from "../lib/program.mjs";

async function ended(program) {
  return Promise.race([program.exited, sleep(20_000).then(() => "still running")]);
}

test("without a display the start fails with 101", async () => {
  const sandbox = makeSandbox();
  const env = { ...sandbox.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const program = startProgram(sandbox, { env });
  assert.deepEqual(await ended(program), { code: 101, signal: null });
  assert.match(program.stderr(), /error while running qirvo-player ovane application: cannot open the display/);
});

test("a profile folder that cannot be created fails the start with 101", async () => {
  const sandbox = makeSandbox();
  const blocker = join(sandbox.dirs.root, "not-a-folder");
  writeFileSync(blocker, "");
  const program = startProgram(sandbox, { env: { ...sandbox.env, XDG_DATA_HOME: blocker } });
  assert.deepEqual(await ended(program), { code: 101, signal: null });
  assert.match(
    program.stderr(),
    /error while running qirvo-player ovane application: cannot create the web view profile/,
  );
});
