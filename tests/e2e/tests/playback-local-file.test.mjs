// Local files through the asset route, in the real program: the stored form
// is the stable asset://localhost/<percent-encoded absolute path>; the engine
// plays that path through the forwarder's token-guarded file route, so
// WebKitGTK's media player sees a ranged http source: the real duration, a
// seek ahead that plays on, a resume after a pause.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { engineHarnessScript, makeAudioFixtures } from "../lib/media.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";

test(
  "a local file plays through the asset route",
  async () => {
    const media = makeAudioFixtures(30);
    const { driver } = await startDriven(makeSandbox());
    await waitFor("the main page's bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
    assert.deepEqual(await inPage(driver, `${await engineHarnessScript()}\nreturn !!window.__playbackHarness;`), {
      ok: true,
      v: true,
    });
    const run = async (name, ...args) => {
      await inPage(driver, `window.__playbackHarness.start(...a); return true;`, name, ...args);
      return waitFor(
        `the harness's ${name}`,
        async () => {
          const r = await inPage(driver, `return window.__playbackHarness.poll();`);
          return r.ok && r.v && r.v.done && r;
        },
        { timeoutMs: 45_000, intervalMs: 200 },
      );
    };
    const setup = await run("setup", { forwarder: "host", waitMs: 5_000 });
    assert.equal(setup.v.value.forwarderReady, true, JSON.stringify(setup.v));
    for (const file of ["tone.flac", "tone.mp3"]) {
      const url = (await inPage(driver, `return window.__playbackHarness.assetUrl(a[0]);`, join(media, file))).v;
      assert.match(url, /^asset:\/\/localhost\//, "the stored form is the stable asset address");
      const job = await run("playSource", { url });
      assert.equal(job.v.ok, true, JSON.stringify(job.v));
      const r = { v: job.v.value };
      assert.equal(r.v.route, "asset-forwarder", JSON.stringify(r.v));
      assert.equal(r.v.started, true, JSON.stringify(r.v));
      const served = new URL(r.v.src);
      assert.equal(served.hostname, "127.0.0.1");
      assert.equal(served.searchParams.get("file"), join(media, file));
      assert.ok(served.searchParams.get("token"), "the address carries the launch's token");
      assert.ok(r.v.after - r.v.before > 0.5, `${file}: currentTime advanced ${r.v.before} → ${r.v.after}`);

      const moved = (await run("seekAheadAndResume", 20)).v.value;
      assert.ok(Math.abs(moved.duration - 30) < 1, `${file}: the real duration (${JSON.stringify(moved)})`);
      assert.ok(
        moved.landed >= 19.5 && moved.landed < 22,
        `${file}: the seek ahead lands at 20 s (${JSON.stringify(moved)})`,
      );
      assert.equal(moved.playsOn, true, `${file}: play goes on after the seek (${JSON.stringify(moved)})`);
      assert.equal(moved.resumed, true, `${file}: play resumes after a pause (${JSON.stringify(moved)})`);
      assert.equal(moved.state, 1, `${file}: playing (${JSON.stringify(moved)})`);
    }
  },
  { timeoutMs: 90_000 },
);
