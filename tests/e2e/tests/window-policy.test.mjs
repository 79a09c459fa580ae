// Closing the main window, a second start, and single instance with and
// without a D-Bus session: the real program, started directly.
import assert from "node:assert/strict";
import { test, sleep, waitFor } from "../lib/harness.mjs";
import {
  inPage,
  logLines,
  makeSandbox,
  runSync,
  startDriven,
  startProgram,
  withoutSessionBus,
} from "../lib/program.mjs";
import { findWindow, netWmState, requestClose, windowInfo, windowPid } from "../lib/x11.mjs";
import { findClientWindow, startDesktop, startTrayHost } from "../lib/desktop.mjs";

async function mappedMainWindow(pid) {
  const main = await waitFor("the main window", () => findWindow("main", pid), { timeoutMs: 20_000 });
  await waitFor("the main window to be mapped", () => windowInfo(main.id).mapped, { timeoutMs: 20_000 });
  return main;
}

const CLOSE_CASES = [
  { config: undefined, exits: false, what: "no settings file" },
  { config: { "normal.closeBehavior": "minimize" }, exits: false, what: "minimize" },
  { config: { "normal.closeBehavior": "Exit_App" }, exits: false, what: "another letter case" },
  { config: { "normal.closeBehavior": " exit_app" }, exits: false, what: "a leading space" },
  { config: { "normal.closeBehavior": "exit_app" }, exits: true, what: "exit_app" },
];

// A tray host that has taken the program's icon.
async function trayWithIcon() {
  const host = await startTrayHost();
  return {
    host,
    registered: () => waitFor("the tray icon registered", () => host.items().length > 0, { timeoutMs: 20_000 }),
  };
}

for (const c of CLOSE_CASES) {
  test(`closing the main window with ${c.what} ${c.exits ? "ends the program with 0" : "hides it to the tray"}`, async () => {
    const { registered } = await trayWithIcon();
    const sandbox = makeSandbox({ config: c.config });
    const program = startProgram(sandbox);
    const main = await mappedMainWindow(program.child.pid);
    await registered();
    requestClose(main.id);
    if (c.exits) {
      const result = await Promise.race([program.exited, sleep(10_000).then(() => "still running")]);
      assert.deepEqual(result, { code: 0, signal: null });
    } else {
      await waitFor("the main window to be hidden", () => !windowInfo(main.id).mapped);
      // An exit would follow the hiding at once; nothing tells it is not
      // coming but a wait, which can only miss a fault, never fail a sound
      // program.
      await sleep(300);
      assert.equal(program.child.exitCode, null, "the program runs on");
      assert.ok(findWindow("main", program.child.pid), "the window still exists");
    }
  });
}

test(
  "without a tray host closing minimises the main window; once a host shows the icon it hides to the tray, and comes back when the host goes",
  async () => {
    await startDesktop({ compositor: false });
    const sandbox = makeSandbox();
    const program = startProgram(sandbox);
    const pid = program.child.pid;
    const client = await waitFor("the main window", () => findClientWindow("main", pid), { timeoutMs: 20_000 });
    await waitFor("the main window to be shown", () => !netWmState(client.id).includes("_NET_WM_STATE_HIDDEN"));
    // ICCCM's state: "Iconic" when minimised, "Normal" when shown; a hidden window has none left.
    const state = () => runSync("xprop", ["-id", client.id, "WM_STATE"]).stdout.match(/window state: (\w+)/)?.[1];
    const minimised = () => state() === "Iconic" && netWmState(client.id).includes("_NET_WM_STATE_HIDDEN");

    // No tray: minimised, its taskbar entry kept; a second start brings it back.
    requestClose(client.id);
    await waitFor("the main window minimised", minimised);
    assert.ok(!netWmState(client.id).includes("_NET_WM_STATE_SKIP_TASKBAR"), "still in the taskbar");
    assert.equal(program.child.exitCode, null, "the program runs on");
    const second = startProgram(sandbox);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    await waitFor("the main window back", () => state() === "Normal");

    // A tray host appears and takes the icon: the close hides to the tray again.
    const { host, registered } = await trayWithIcon();
    await registered();
    requestClose(client.id);
    await waitFor("the main window hidden to the tray", () => !windowInfo(client.id).mapped && state() === undefined);
    const third = startProgram(sandbox);
    assert.deepEqual(await third.exited, { code: 0, signal: null });
    await waitFor("the main window back from the tray", () => state() === "Normal");

    // Hidden to the tray when the host goes away: back, minimised, on the taskbar.
    requestClose(client.id);
    await waitFor(
      "the main window hidden to the tray again",
      () => !windowInfo(client.id).mapped && state() === undefined,
    );
    const answered = program.stderr().split("no tray host answers").length;
    await host.stop();
    await waitFor("the icon without its host", () => program.stderr().split("no tray host answers").length > answered);
    await waitFor("the main window back minimised", minimised);
    assert.ok(!netWmState(client.id).includes("_NET_WM_STATE_SKIP_TASKBAR"), "in the taskbar");

    // Without the host, a close minimises again.
    assert.deepEqual(await startProgram(sandbox).exited, { code: 0, signal: null });
    await waitFor("the main window shown", () => state() === "Normal");
    requestClose(client.id);
    await waitFor("the main window minimised once more", minimised);
    assert.ok(!netWmState(client.id).includes("_NET_WM_STATE_SKIP_TASKBAR"), "in the taskbar");
  },
  { timeoutMs: 90_000 },
);

for (const bus of [true, false]) {
  test(`a second start ${bus ? "with" : "without"} a D-Bus session hands off, exits 0 and brings the main window back`, async () => {
    await startDesktop({ compositor: false });
    const sandbox = makeSandbox();
    const env = bus ? sandbox.env : withoutSessionBus(sandbox.env);
    const tray = bus ? await trayWithIcon() : null;
    const first = startProgram(sandbox, { env });
    const pid = first.child.pid;
    const main = await waitFor("the main window", () => findClientWindow("main", pid), { timeoutMs: 20_000 });
    await waitFor("the main window to be shown", () => windowInfo(main.id).mapped);
    // With a bus, hidden to the tray and off the taskbar; without one there
    // is no tray and the close minimises.
    await tray?.registered();
    requestClose(main.id);
    if (bus) await waitFor("the main window to be hidden", () => !windowInfo(main.id).mapped);
    else await waitFor("the main window minimised", () => netWmState(main.id).includes("_NET_WM_STATE_HIDDEN"));

    const second = startProgram(sandbox, { env, args: ["/some/file.mp3", "--flag"] });
    const result = await Promise.race([second.exited, sleep(15_000).then(() => "still running")]);
    assert.deepEqual(result, { code: 0, signal: null }, second.stderr());

    await waitFor(
      "the main window to be shown again",
      () => windowInfo(main.id).mapped && !netWmState(main.id).includes("_NET_WM_STATE_HIDDEN"),
    );
    assert.ok(!netWmState(main.id).includes("_NET_WM_STATE_SKIP_TASKBAR"), "taskbar button back");
    assert.equal(first.child.exitCode, null);
    // The second process wrote nothing to the log: the one native start entry
    // is the first process's (the pages' own entries are the renderer's).
    assert.deepEqual(
      logLines(sandbox)
        .filter((l) => l.source === "native")
        .map((l) => [l.event, l.processId]),
      [["app-start", first.child.pid]],
    );
  });
}

test("restart_app ends this instance with 0 and a new one runs on its own", async () => {
  const sandbox = makeSandbox();
  const { driver, program } = await startDriven(sandbox);
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  // The instance ends right after answering, taking the automation session
  // with it: the call is made a moment after this script has returned.
  const r = await inPage(driver, `setTimeout(() => window.__QIRVO_IPC__.invoke("restart_app"), 300); return true;`);
  assert.deepEqual(r, { ok: true, v: true });
  const result = await Promise.race([program.exited, sleep(15_000).then(() => "still running")]);
  assert.deepEqual(result, { code: 0, signal: null });

  // The successor did not hand off to the dying instance: it shows its own
  // main window and wrote its own start entry.
  const successor = await waitFor(
    "the new instance's main window",
    () => {
      const w = findWindow("main");
      return w && windowPid(w.id) !== program.child.pid && windowInfo(w.id).mapped && w;
    },
    { timeoutMs: 20_000 },
  );
  assert.ok(successor);
  await waitFor("the second start entry", () => logLines(sandbox).filter((l) => l.event === "app-start").length === 2);
  // The program keeps the session bus from its web processes; the successor
  // still gets it, and so its media controls.
  await waitFor("the successor's MPRIS player", () =>
    runSync("playerctl", ["-l"], { env: sandbox.env, timeout: 10_000 }).stdout.split("\n").includes("qirvo"),
  );
});
