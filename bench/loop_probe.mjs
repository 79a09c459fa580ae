// Reads the host's main-loop probe (QIRVO_LOOP_PROBE, see src/shell/loop_probe.h):
// the longest gap between two main-loop iterations that overlaps a stretch of
// the monotonic clock. The probe notes gaps above 2 ms only; a stretch
// without one answers 2 (ms) as its bound.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { sleep } from "../tests/e2e/lib/harness.mjs";

export function probeEnv(sandbox) {
  const file = join(sandbox.dirs.root, "loop-probe.txt");
  return { file, env: { ...sandbox.env, QIRVO_LOOP_PROBE: file } };
}

/** Microseconds of the monotonic clock (the probe's clock). */
export const nowUs = () => Number(process.hrtime.bigint() / 1000n);

/** Runs `work` and answers { result, holdMs }: the longest loop gap during it. */
export async function withHold(file, work) {
  const from = nowUs();
  const result = await work();
  const to = nowUs();
  await sleep(150); // a gap is noted when the loop runs again
  let longest = 2000;
  if (existsSync(file)) {
    for (const line of readFileSync(file, "utf8").split("\n")) {
      const [end, gap] = line.split(" ").map(Number);
      if (!gap || end < from || end - gap > to) continue;
      longest = Math.max(longest, gap);
    }
  }
  return { result, holdMs: longest / 1000 };
}

/** min/median/max of a list, rounded to 0.1 (or 0.001 with `fine`). */
export function spread(xs, fine = false) {
  const s = [...xs].sort((p, q) => p - q);
  const r = (v) => (fine ? +v.toFixed(3) : +v.toFixed(1));
  return { min: r(s[0]), median: r(s[Math.floor(s.length / 2)]), max: r(s[s.length - 1]) };
}
