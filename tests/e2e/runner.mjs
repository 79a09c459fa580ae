// Runs every tests/*.test.mjs file (or the files named on the command line)
// against the real program. Started by run.sh inside Xvfb and a D-Bus session.
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { registeredTests, runCleanups } from "./lib/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const files = process.argv.slice(2).length
  ? process.argv.slice(2).map((f) => resolve(f))
  : readdirSync(join(here, "tests"))
      .filter((f) => f.endsWith(".test.mjs"))
      .sort()
      .map((f) => join(here, "tests", f));

let failed = 0;
let passed = 0;
for (const file of files) {
  await import(pathToFileURL(file).href);
  const cases = registeredTests();
  console.log(`# ${file.slice(here.length + 1)}`);
  for (const c of cases) {
    for (let attempt = 0; ; attempt++) {
      const started = Date.now();
      let timer;
      try {
        await Promise.race([
          c.fn(),
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`time-out after ${c.timeoutMs} ms`)), c.timeoutMs);
          }),
        ]);
        passed++;
        console.log(`ok   ${c.name} (${Date.now() - started} ms)${attempt ? ` on attempt ${attempt + 1}` : ""}`);
        break;
      } catch (error) {
        const text = String(error?.stack ?? error)
          .split("\n")
          .join("\n     ");
        if (attempt < c.retries) {
          console.log(`RETRY ${c.name} (${Date.now() - started} ms)\n     ${text}`);
          continue;
        }
        failed++;
        console.log(`FAIL ${c.name} (${Date.now() - started} ms)\n     ${text}`);
        break;
      } finally {
        clearTimeout(timer);
        await runCleanups();
      }
    }
  }
}
console.log(`\n${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
