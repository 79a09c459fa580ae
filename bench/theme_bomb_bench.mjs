// Zip bombs offered to the real program's theme install (the path of the
// install button): for each bomb, the web processes' resident memory above
// their size just before (sampled every 50 ms while the install runs; the
// sum over the web processes) and the time until the install is refused.
// Bombs: one entry of zeros that inflates to 64 MiB, to 512 MiB, and the
// largest the 32 MiB archive limit admits (about 32 GiB); against them, an
// archive as large with one stored 31 MiB entry (refused as too large
// without inflating: what reading the archive alone costs).
// Run: bench/theme-bomb.sh (after scripts/build.sh); QIRVO_BENCH_RUNS sets
// the rounds (3).
import { randomBytes } from "node:crypto";
import { deflateRawSync, constants } from "node:zlib";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { stats, webProcesses } from "./bench-lib.mjs";
import { runCleanups, waitFor } from "../tests/e2e/lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../tests/e2e/lib/program.mjs";

const RUNS = Number(process.env.QIRVO_BENCH_RUNS ?? 3);
const MiB = 1024 * 1024;

function rssMb(pids) {
  let kb = 0;
  for (const pid of pids) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return kb / 1024;
}

// One entry whose deflated data is `blocks` non-final blocks of 1 MiB of
// zeros (declaring 16 MiB, the most an entry may), or with blocks 0 a stored
// entry of 31 MiB.
function bombArchive(blocks) {
  const block = deflateRawSync(Buffer.alloc(MiB), { finishFlush: constants.Z_SYNC_FLUSH });
  const stored = blocks === 0;
  const body = stored ? randomBytes(31 * MiB) : Buffer.alloc(blocks * block.length + 2);
  if (!stored) {
    body.fill(block, 0, blocks * block.length);
    body.set([0x03, 0x00], blocks * block.length);
  }
  const declared = stored ? body.length : 16 * MiB;
  const method = stored ? 0 : 8;
  const name = Buffer.from("index.css");
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(method, 8);
  local.writeUInt32LE(body.length, 18);
  local.writeUInt32LE(declared, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(method, 10);
  central.writeUInt32LE(body.length, 20);
  central.writeUInt32LE(declared, 24);
  central.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + name.length, 12);
  end.writeUInt32LE(30 + name.length + body.length, 16);
  return Buffer.concat([local, name, body, central, name, end]);
}

const root = mkdtempSync(join(tmpdir(), "qirvo-bomb-"));
try {
  const largest = Math.floor(
    (32 * MiB - 256) / deflateRawSync(Buffer.alloc(MiB), { finishFlush: constants.Z_SYNC_FLUSH }).length,
  );
  const bombs = { "64 MiB": 64, "512 MiB": 512, [`largest (${largest} MiB)`]: largest, "stored 31 MiB": 0 };
  const files = {};
  for (const [label, blocks] of Object.entries(bombs)) {
    files[label] = join(root, `${blocks}.mftheme`);
    writeFileSync(files[label], bombArchive(blocks));
  }
  const sandbox = makeSandbox();
  const { driver, programPid } = await startDriven(sandbox);
  await driver.manage().setTimeouts({ script: 300_000 });
  await waitFor("the theme service", async () => (await inPage(driver, `return !!window["@infra/themepack"]`)).v, {
    timeoutMs: 60_000,
  });
  const pids = webProcesses(programPid);
  const out = Object.fromEntries(Object.keys(bombs).map((k) => [k, { growth: [], ms: [] }]));
  for (let run = 0; run < RUNS; run++) {
    for (const [label, path] of Object.entries(files)) {
      await new Promise((r) => setTimeout(r, 2000)); // let the last round's memory go
      const before = rssMb(pids);
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, rssMb(pids))), 50);
      const t0 = performance.now();
      const result = await inPage(driver, `return await window["@infra/themepack"].installThemePack(a[0])`, path);
      const ms = performance.now() - t0;
      clearInterval(sampler);
      peak = Math.max(peak, rssMb(pids));
      if (result.v) throw new Error(`${label}: installed`);
      out[label].growth.push(peak - before);
      out[label].ms.push(ms);
    }
  }
  for (const [label, { growth, ms }] of Object.entries(out)) {
    const g = stats(growth);
    const t = stats(ms);
    console.log(
      `${label.padEnd(22)} growth MiB min ${g.min.toFixed(0)} median ${g.median.toFixed(0)} max ${g.max.toFixed(0)}; ` +
        `refused after ms min ${t.min.toFixed(0)} median ${t.median.toFixed(0)} max ${t.max.toFixed(0)}`,
    );
  }
} finally {
  await runCleanups();
  rmSync(root, { recursive: true, force: true });
}
