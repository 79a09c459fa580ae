// The pages against the one command list (src/commands/command-list.json):
// the typed module is current, and every command name a page passes to the
// host is a listed one. The host's side is checked by the native
// command_list_test.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { modulePath, renderCommandModule, shapeType } from "../../../scripts/command-list-module.mjs";
import { commandList } from "./command-list.generated";

const webRoot = fileURLToPath(new URL("../../../", import.meta.url));

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    if (name === "node_modules" || name === "dist") continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(path);
  }
  return out;
}

// A command name in the first argument of the bridge's call or of a page's
// thin wrapper around it.
const CALL = /\b(?:invokeCommand|fire|quietly)\s*(?:<[^()]*?>)?\(\s*["'`]([^"'`]+)["'`]/g;

function calledNames(text: string): string[] {
  return [...text.matchAll(CALL)].map((m) => m[1]);
}

describe("the command list", () => {
  it("has a current generated module", () => {
    // Stale: run `node web/scripts/gen-command-list.mjs` after editing the list.
    expect(readFileSync(modulePath, "utf8")).toBe(renderCommandModule());
  });

  it("finds the names in calls and wrappers", () => {
    expect(calledNames(`invokeCommand("get_cache_size"); fire("exit_app", {}); quietly('fs_mkdir', a)`)).toEqual([
      "get_cache_size",
      "exit_app",
      "fs_mkdir",
    ]);
  });

  it("names every command the pages call", () => {
    const unknown: string[] = [];
    let calls = 0;
    for (const dir of ["src", "main", "lyric", "minimode"]) {
      for (const file of sourceFiles(join(webRoot, dir))) {
        for (const name of calledNames(readFileSync(file, "utf8"))) {
          calls++;
          if (!Object.hasOwn(commandList, name)) unknown.push(`${file}: ${name}`);
        }
      }
    }
    expect(unknown).toEqual([]);
    expect(calls).toBeGreaterThan(20);
  });

  it.each([
    ["text", false, "string"],
    ["u64", false, "number"],
    ["json", false, "unknown"],
    ["bytes", false, "Uint8Array"],
    ["text-map", false, "Record<string, string>"],
    ["text[]", false, "string[]"],
    ["text[]", true, "readonly string[]"],
    ["ScannedFile[]", false, 'CommandRecord<"ScannedFile">[]'],
    ["text | bytes", false, "string | Uint8Array"],
  ] as const)("writes the shape %s (argument: %s) as %s", (shape, asArgument, type) => {
    expect(shapeType(shape, asArgument)).toBe(type);
  });

  it("refuses a shape outside the list's words, naming it", () => {
    expect(() => shapeType("string")).toThrow('unknown shape "string"');
    const list = JSON.stringify([
      { name: "x_y", runs: "ui", status: "built", args: [["a", "number?"]], answer: "null" },
    ]);
    expect(() => renderCommandModule(list)).toThrow('unknown shape "number"');
  });

  it("types optional arguments as omissible and nullable, optional answers as nullable", () => {
    const list = JSON.stringify([
      {
        name: "x_y",
        runs: "ui",
        status: "built",
        args: [
          ["path", "text"],
          ["limit", "u64?"],
        ],
        answer: "text?",
      },
    ]);
    const module = renderCommandModule(list);
    expect(module).toContain("x_y: { path: string; limit?: number | null };");
    expect(module).toContain("x_y: string | null;");
  });

  it("has well-formed entries", () => {
    for (const [name, entry] of Object.entries(commandList)) {
      expect(name).toMatch(/^[a-z][a-z0-9_]*$/);
      expect(["ui", "task", "pool", "serial"]).toContain(entry.runs);
      expect(["built", "planned"]).toContain(entry.status);
    }
  });
});
