// Renders the pages' typed view of the one command list
// (src/commands/command-list.json) as a TypeScript module: each command's
// run kind and guard, the shape of its arguments and of its answer. Used by
// gen-command-list.mjs and by the test that keeps the committed module current.
//
// Shape words (the list's small type language, read the same way by the
// host): text, boolean, u64, json, bytes, null, text-map, a record name,
// `X[]` for a list, a trailing `?` for optional, `A | B` for either.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const listPath = fileURLToPath(new URL("../../src/commands/command-list.json", import.meta.url));
export const modulePath = fileURLToPath(new URL("../src/shared/infra/command-list.generated.ts", import.meta.url));

const WORDS = {
  text: "string",
  boolean: "boolean",
  u64: "number",
  json: "unknown",
  bytes: "Uint8Array",
  null: "null",
  "text-map": "Record<string, string>",
};

/**
 * The TypeScript type of one shape without its optional mark. Lists the page
 * sends (`asArgument`) may be read-only ones.
 */
export function shapeType(shape, asArgument = false) {
  const parts = shape.split("|").map((part) => part.trim());
  if (parts.length > 1) return parts.map((part) => shapeType(part, asArgument)).join(" | ");
  const word = parts[0];
  if (word.endsWith("[]")) {
    const element = shapeType(word.slice(0, -2), asArgument);
    const list = /^[\w<>, ".]+$/.test(element) ? `${element}[]` : `Array<${element}>`;
    return asArgument ? `readonly ${list}` : list;
  }
  if (Object.hasOwn(WORDS, word)) return WORDS[word];
  if (/^[A-Z]\w*$/.test(word)) return `CommandRecord<${JSON.stringify(word)}>`;
  throw new Error(`command list: unknown shape "${shape}"`);
}

function argsType(args) {
  if (args.length === 0) return "Record<string, never>";
  const fields = args.map(([key, shape]) =>
    shape.endsWith("?")
      ? `${key}?: ${shapeType(shape.slice(0, -1), true)} | null`
      : `${key}: ${shapeType(shape, true)}`,
  );
  return `{ ${fields.join("; ")} }`;
}

function answerType(shape) {
  return shape.endsWith("?") ? `${shapeType(shape.slice(0, -1))} | null` : shapeType(shape);
}

export function renderCommandModule(listText = readFileSync(listPath, "utf8")) {
  const entries = JSON.parse(listText);
  const lines = [
    "// Generated from src/commands/command-list.json by web/scripts/gen-command-list.mjs.",
    "// Do not edit: change the list and run `node web/scripts/gen-command-list.mjs`.",
    'import type { CommandRecord } from "./command-records";',
    "",
    "export const commandList = {",
  ];
  for (const entry of entries) {
    const guard = entry.guard === undefined ? "null" : JSON.stringify(entry.guard);
    lines.push(
      `  ${entry.name}: { runs: ${JSON.stringify(entry.runs)}, guard: ${guard}, status: ${JSON.stringify(entry.status)} },`,
    );
  }
  lines.push("} as const;", "", "export type CommandName = keyof typeof commandList;", "");
  lines.push(
    "/** Each command's keyed arguments; an optional one may be left out or null. */",
    "export interface CommandArgs {",
  );
  for (const entry of entries) lines.push(`  ${entry.name}: ${argsType(entry.args)};`);
  lines.push("}", "", "/** What each command's promise resolves to. */", "export interface CommandAnswers {");
  for (const entry of entries) lines.push(`  ${entry.name}: ${answerType(entry.answer)};`);
  lines.push("}", "");
  return lines.join("\n");
}
