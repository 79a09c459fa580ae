// Renders the pages' typed view of the one command list
// (src/commands/command-list.json) as a TypeScript module. Used by
// gen-command-list.mjs and by the test that keeps the committed module current.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const listPath = fileURLToPath(new URL("../../src/commands/command-list.json", import.meta.url));
export const modulePath = fileURLToPath(new URL("../src/shared/infra/command-list.generated.ts", import.meta.url));

export function renderCommandModule(listText = readFileSync(listPath, "utf8")) {
  const lines = [
    "// Generated from src/commands/command-list.json by web/scripts/gen-command-list.mjs.",
    "// Do not edit: change the list and run `node web/scripts/gen-command-list.mjs`.",
    "export const commandList = {",
  ];
  for (const entry of JSON.parse(listText)) {
    const guard = entry.guard === undefined ? "null" : JSON.stringify(entry.guard);
    lines.push(
      `  ${entry.name}: { runs: ${JSON.stringify(entry.runs)}, guard: ${guard}, status: ${JSON.stringify(entry.status)} },`,
    );
  }
  lines.push("} as const;", "", "export type CommandName = keyof typeof commandList;", "");
  return lines.join("\n");
}
