// A small test harness for the end-to-end suite: files under tests/ register
// their cases with `test(name, fn, {timeoutMs, retries})`; the runner runs
// them one after another, each with its own time-out, and cleans up whatever
// the case registered with `onCleanup` even when it fails. `retries` (0 by
// default) is for a case whose known platform fault can stall the program at
// random; the runner prints every failed attempt, so none goes unseen.
const registered = [];

export function test(name, fn, options = {}) {
  registered.push({ name, fn, timeoutMs: options.timeoutMs ?? 60_000, retries: options.retries ?? 0 });
}

export function registeredTests() {
  return registered.splice(0, registered.length);
}

let cleanups = [];
export function onCleanup(fn) {
  cleanups.push(fn);
}

export async function runCleanups() {
  const list = cleanups.reverse();
  cleanups = [];
  for (const fn of list) {
    try {
      await fn();
    } catch (error) {
      console.error("  cleanup failed:", error?.message ?? error);
    }
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns a truthy value (returned) or the time is up;
// a probe that hangs counts against the same time. No call is started that
// would have less than an interval left: the error names the last answer.
export async function waitFor(what, probe, { timeoutMs = 15_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    let timer;
    try {
      last = await Promise.race([
        probe(),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error("probe did not answer")), Math.max(1, deadline - Date.now()));
        }),
      ]);
      if (last) return last;
    } catch (error) {
      last = error;
    } finally {
      clearTimeout(timer);
    }
    if (Date.now() + intervalMs >= deadline) {
      const detail =
        last instanceof Error ? `: ${last.message}` : last !== undefined ? `: last ${JSON.stringify(last)}` : "";
      throw new Error(`timed out waiting for ${what}${detail}`);
    }
    await sleep(intervalMs);
  }
}
