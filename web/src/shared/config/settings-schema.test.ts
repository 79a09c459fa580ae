// The one settings schema (src/lib/settings/settings-schema.json) against the
// pages: the typed module is current, and every entry is one the host's
// generator and the settings page can use.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import { modulePath, renderSettingsModule } from "../../../scripts/settings-schema-module.mjs";
import { settingsSchema } from "./settings-schema.generated";

type Entry = {
  type: string;
  default?: unknown;
  choices?: readonly unknown[];
  min?: number;
  max?: number;
  secret: boolean;
  feature: string;
  row?: { label: string; options?: Record<string, string> };
};
const entries = Object.entries(settingsSchema) as Array<[string, Entry]>;

function fits(entry: Entry, value: unknown): boolean {
  const inChoices = (v: unknown) => !entry.choices || entry.choices.includes(v);
  switch (entry.type) {
    case "boolean":
      return typeof value === "boolean";
    case "integer":
      return (
        Number.isInteger(value) &&
        inChoices(value) &&
        (entry.min === undefined || (value as number) >= entry.min) &&
        (entry.max === undefined || (value as number) <= entry.max)
      );
    case "text":
      return typeof value === "string";
    case "choice":
      return typeof value === "string" && inChoices(value);
    case "list":
      return Array.isArray(value) && value.every(inChoices);
    case "object":
      return value === null || (typeof value === "object" && !Array.isArray(value));
    default:
      return false;
  }
}

describe("the settings schema", () => {
  it("has a current generated module", () => {
    // Stale: run `node web/scripts/gen-settings-schema.mjs` after editing the schema.
    expect(readFileSync(modulePath, "utf8")).toBe(renderSettingsModule());
  });

  it("refuses a type it does not know", () => {
    expect(() => renderSettingsModule(JSON.stringify([{ key: "a.b", type: "float", feature: "x" }]))).toThrow(
      "settings schema, a.b: unknown type",
    );
  });

  it("gives every key an owner and a default that fits its kind", () => {
    const misfits = entries
      .filter(([, e]) => !e.feature || ("default" in e && !fits(e, e.default)))
      .map(([key]) => key);
    expect(misfits).toEqual([]);
    expect(entries.filter(([, e]) => e.type === "choice" && !e.choices?.length)).toEqual([]);
  });

  it("marks exactly the two passwords secret", () => {
    expect(entries.filter(([, e]) => e.secret).map(([key]) => key)).toEqual([
      "network.proxy.password",
      "backup.webdav.password",
    ]);
  });

  it("labels every choice of a plain row that lists its options", () => {
    for (const [key, e] of entries) {
      if (!e.row?.options) continue;
      const choices = e.type === "boolean" ? ["false", "true"] : (e.choices ?? []).map(String);
      expect(Object.keys(e.row.options).sort(), key).toEqual([...choices].sort());
    }
  });
});
