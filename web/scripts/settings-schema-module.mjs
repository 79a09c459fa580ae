// Renders the pages' typed view of the one settings schema
// (src/lib/settings/settings-schema.json) as a TypeScript module: every key with
// its kind, default, choices, owner and settings-page row, the typed map of
// values, and the defaults table. Used by gen-settings-schema.mjs and by the
// test that keeps the committed module current.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const schemaPath = fileURLToPath(new URL("../../src/lib/settings/settings-schema.json", import.meta.url));
export const modulePath = fileURLToPath(new URL("../src/shared/config/settings-schema.generated.ts", import.meta.url));

const json = (value) => JSON.stringify(value);

/** The TypeScript type of a key's value, as the pages read and write it. */
function valueType(entry) {
  const choices = entry.choices ?? [];
  switch (entry.type) {
    case "boolean":
      return "boolean";
    case "integer":
      return "number";
    case "text":
      return "string";
    case "choice":
      return choices.map(json).join(" | ");
    case "list":
      return choices.length > 0 ? `Array<${choices.map(json).join(" | ")}>` : "string[]";
    case "object":
      return "Record<string, unknown> | null";
    default:
      throw new Error(`settings schema, ${entry.key}: unknown type ${json(entry.type)}`);
  }
}

export function renderSettingsModule(schemaText = readFileSync(schemaPath, "utf8")) {
  const entries = JSON.parse(schemaText);
  const lines = [
    "// Generated from src/lib/settings/settings-schema.json by web/scripts/gen-settings-schema.mjs.",
    "// Do not edit: change the schema and run `node web/scripts/gen-settings-schema.mjs`.",
    "",
    "export const settingsSchema = {",
  ];
  for (const entry of entries) {
    const fields = [`type: ${json(entry.type)}`];
    if ("default" in entry) fields.push(`default: ${json(entry.default)}`);
    if (entry.choices) fields.push(`choices: ${json(entry.choices)}`);
    if (entry.min !== undefined) fields.push(`min: ${json(entry.min)}`);
    if (entry.max !== undefined) fields.push(`max: ${json(entry.max)}`);
    fields.push(`secret: ${entry.secret === true}`, `feature: ${json(entry.feature)}`);
    if (entry.row) fields.push(`row: ${json(entry.row)}`);
    lines.push(`  ${json(entry.key)}: { ${fields.join(", ")} },`);
  }
  lines.push(
    "} as const;",
    "",
    "/** Every setting's value type; keys without a default may be absent. */",
    "export interface SettingsMap {",
  );
  for (const entry of entries) {
    lines.push(`  ${json(entry.key)}: ${valueType(entry)}${"default" in entry ? "" : " | undefined"};`);
  }
  lines.push("}", "", "export type SettingKey = keyof SettingsMap;", "");
  return lines.join("\n");
}
