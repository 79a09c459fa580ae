// Local files through the asset route, in the real program: the shell serves
// the asset protocol, asset://localhost/<percent-encoded absolute path>, to
// the pages' fetch (scheme registered secure and CORS-enabled on the shared
// web context, the file streamed with its length, Access-Control-Allow-Origin
// for the application's origin).
import assert from "node:assert/strict";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { engineHarnessScript, makeAudioFixtures } from "../lib/media.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";

test("a local file plays through the asset route", async () => {
  const media = makeAudioFixtures();
  const { driver } = await startDriven(makeSandbox());
  await waitFor("the main page's bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);
  assert.deepEqual(await inPage(driver, `${await engineHarnessScript()}\nreturn !!window.__playbackHarness;`), { ok: true, v: true });
  const run = async (name, ...args) => {
    await inPage(driver, `window.__playbackHarness.start(...a); return true;`, name, ...args);
    return waitFor(`the harness's ${name}`, async () => {
      const r = await inPage(driver, `return window.__playbackHarness.poll();`);
      return r.ok && r.v && r.v.done && r;
    }, { timeoutMs: 45_000, intervalMs: 200 });
  };
  await run("setup", { forwarder: "host", waitMs: 5_000 });
  for (const file of ["tone.flac", "tone.mp3"]) {
    const url = (await inPage(driver, `return window.__playbackHarness.assetUrl(a[0]);`, join(media, file))).v;
    assert.match(url, /^asset:\/\/localhost\//, "the stored form is the stable asset address");
    const job = await run("playSource", { url });
    assert.equal(job.v.ok, true, JSON.stringify(job.v));
    const r = { v: job.v.value };
    assert.equal(r.v.route, "asset-blob", JSON.stringify(r.v));
    assert.equal(r.v.started, true, JSON.stringify(r.v));
    assert.match(r.v.src, /^blob:/);
    assert.ok(r.v.after - r.v.before > 0.5, `${file}: currentTime advanced ${r.v.before} → ${r.v.after}`);
  }
}, { timeoutMs: 90_000 });
