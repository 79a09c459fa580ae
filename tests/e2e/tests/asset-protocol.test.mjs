// The asset protocol: the application's pages read local files of any folder
// at asset://localhost/<path as one URI component>.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";

// A 1 × 1 PNG.
const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000010806000000" +
    "1f15c4890000000d49444154789c63f8cfc0f01f0005000201a5f1e0b70000000049454e44ae426082",
  "hex",
);

test("pages fetch local files and show local images through the asset protocol", async () => {
  const sandbox = makeSandbox();
  const folder = join(sandbox.dirs.home, "音乐 folder");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "歌词 #1.lrc"), "[00:01.00]第一行\n");
  writeFileSync(join(folder, "cover.png"), PNG);
  const { driver } = await startDriven(sandbox);
  await waitFor("the bridge", async () => (await inPage(driver, `return !!window.__QIRVO_IPC__;`)).v);

  const url = (path) => "asset://localhost/" + encodeURIComponent(path);
  const text = await inPage(
    driver,
    `const res = await fetch(a[0]);
     return { status: res.status, type: res.headers.get("content-type"), body: await res.text() };`,
    url(join(folder, "歌词 #1.lrc")),
  );
  assert.equal(text.ok, true, JSON.stringify(text));
  assert.equal(text.v.status, 200);
  assert.equal(text.v.body, "[00:01.00]第一行\n");

  const image = await inPage(
    driver,
    `const img = new Image();
     await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject("image failed"); img.src = a[0]; });
     return [img.naturalWidth, img.naturalHeight];`,
    url(join(folder, "cover.png")),
  );
  assert.deepEqual(image, { ok: true, v: [1, 1] });

  const missing = await inPage(driver, `return (await fetch(a[0])).status;`, url(join(folder, "nope.mp3")));
  assert.deepEqual(missing, { ok: true, v: 404 });
  const folderItself = await inPage(driver, `return (await fetch(a[0])).status;`, url(folder));
  assert.deepEqual(folderItself, { ok: true, v: 404 });
});
