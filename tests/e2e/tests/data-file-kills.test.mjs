// The sheet store's data file under kills: the main window writes a large
// `music-sheet.json` over and over while the lyric window reads it through
// the file command, and the program is killed in the middle. Every read and
// every file a kill leaves is a whole document, and the next start loads it
// without setting anything aside.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { handleOf, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";

const ROUNDS = Number(process.env.QIRVO_KILL_ROUNDS ?? 6);
const dataFolder = (sandbox) => join(sandbox.dirs.config, "QirvoPlayer", "qirvo-player-data");

const songs = (round, count) =>
  Array.from({ length: count }, (_, i) => ({
    platform: "kw",
    id: `r${round}-${i}`,
    title: `歌曲 ${i}`,
    artist: "Qirvo",
    album: "Kills",
    duration: 200,
    artwork: null,
  }));

test(
  "writes killed mid-way leave whole files that load without being set aside",
  async () => {
    const sandbox = makeSandbox();
    const file = join(dataFolder(sandbox), "music-sheet.json");
    for (let round = 0; round < ROUNDS; round += 1) {
      const { driver, program, stop } = await startDriven(sandbox, { hiddenPages: true });
      await driver.manage().setTimeouts({ script: 60_000 });
      await waitFor("the sheet store", async () => pageValue(driver, `return !!window["@infra/music-sheet"];`));
      // The start loads what the last kill left: never set aside.
      const sheets = await pageValue(driver, `return (await window["@infra/music-sheet"].getAllSheets()).length;`);
      assert.ok(sheets >= 1, `round ${round}: the sheets loaded`);
      const setAside = existsSync(dataFolder(sandbox))
        ? readdirSync(dataFolder(sandbox)).filter((n) => n.includes(".corrupt-"))
        : [];
      assert.deepEqual(setAside, [], `round ${round}: nothing set aside`);

      // The lyric window reads the file through the file command, over and over.
      await handleOf(driver, "lyric");
      await pageValue(
        driver,
        `
      window.__reads = { whole: 0, broken: [] };
      (async () => {
        while (!window.__stopReads) {
          try {
            const text = await window.__QIRVO_IPC__.invoke("fs_read_file", { path: a[0], encoding: "utf-8" });
            JSON.parse(text);
            window.__reads.whole += 1;
          } catch (e) {
            if (!String(e).includes("No such file")) window.__reads.broken.push(String(e).slice(0, 120));
          }
          // The next read once the page's other tasks had their turn: a
          // message, not a timer, which a hidden page's throttling would hold
          // back for seconds.
          await new Promise((r) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = r;
            channel.port2.postMessage(null);
          });
        }
      })();
      return true;`,
        file,
      );

      // The main window writes a few thousand songs more each time, one save after another.
      await handleOf(driver, "main");
      await pageValue(
        driver,
        `
      const s = window["@infra/music-sheet"];
      const id = (await s.getAllSheets()).find((x) => x.title === "kills")?.id ?? (await s.createSheet({ title: "kills" })).id;
      window.__saves = 0;
      (async () => {
        for (let i = 0; ; i += 1) {
          await s.addMusic(id, a[0].map((m) => ({ ...m, id: m.id + "-" + i })));
          window.__saves += 1;
          await new Promise((r) => setTimeout(r, 450));
        }
      })();
      return true;`,
        songs(round, 3000),
      );
      // A few saves (one to four, at random) and reads of what they wrote,
      // however slow the machine.
      const saves = 1 + Math.floor(Math.random() * 4);
      await waitFor(`${saves} saves`, async () => (await pageValue(driver, `return window.__saves;`)) >= saves, {
        timeoutMs: 40_000,
      });
      await handleOf(driver, "lyric");
      const base = await pageValue(driver, `return window.__reads.whole;`);
      const reads = await waitFor(
        "reads after the saves",
        async () => {
          const r = await pageValue(driver, `return window.__reads;`);
          return r.whole > base || r.broken.length ? r : null;
        },
        { timeoutMs: 40_000 },
      );
      assert.deepEqual(reads.broken, [], `round ${round}: every read was whole`);
      assert.ok(reads.whole > 0, `round ${round}: the lyric window read the file`);

      // Killed at a random moment: in the middle of a write or between two.
      await new Promise((r) => setTimeout(r, Math.random() * 1000));
      program.child.kill("SIGKILL");
      await program.exited;
      await stop();
      if (existsSync(file)) JSON.parse(readFileSync(file, "utf8"));
    }
  },
  { timeoutMs: 60_000 * ROUNDS },
);
