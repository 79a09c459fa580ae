// The layering of the web sources is a lint rule (eslint.config.js); these
// cases plant imports that break it and check that the lint refuses them, so
// the rule cannot silently stop matching the folders.
import { ESLint } from "eslint";
import path from "node:path";
import { describe, expect, it } from "vitest";

const WEB = path.resolve(__dirname, "../..");
const eslint = new ESLint({ cwd: WEB });

async function layeringErrors(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: path.join(WEB, file) });
  return result.messages.filter((m) => m.ruleId === "import-x/no-restricted-paths").map((m) => m.message);
}

// The first lint loads the whole configuration and its plugins: seconds on a
// loaded machine, so the cases get a time-out fit for that, not the default 5 s.
describe("source layering", { timeout: 60_000 }, () => {
  it.each([
    [
      "shared/ importing a feature",
      "src/shared/planted.ts",
      'import { PlayerService } from "../features/player/service/player-service";',
    ],
    ["shared/ importing the wiring", "src/shared/planted.ts", 'import { routes } from "../app/routes";'],
    [
      "a feature importing another feature",
      "src/features/lyrics/planted.ts",
      'import { PlayerService } from "../player/service/player-service";',
    ],
    ["a feature importing the wiring", "src/features/lyrics/planted.ts", 'import { routes } from "../../app/routes";'],
    [
      "a feature importing another through the alias",
      "src/features/lyrics/planted.ts",
      'import { PlayerService } from "@/features/player/service/player-service";',
    ],
    [
      "the wiring reaching inside a feature",
      "src/app/planted.ts",
      'import { PlayerService } from "../features/player/service/player-service";',
    ],
    [
      "an entry reaching inside a feature",
      "src/entries/planted.ts",
      'import { PlayerService } from "@/features/player/service/player-service";',
    ],
  ])("refuses %s", async (_name, file, code) => {
    expect(await layeringErrors(file, code)).not.toEqual([]);
  });

  it.each([
    [
      "a feature importing shared/",
      "src/features/lyrics/planted.ts",
      'import { musicItemKey } from "../../shared/music/records";',
    ],
    [
      "a feature importing itself",
      "src/features/player/planted.ts",
      'import { PlayerService } from "./service/player-service";',
    ],
    [
      "the wiring importing a feature's public module",
      "src/app/planted.ts",
      'import { createPlayerService } from "@/features/player";',
    ],
    [
      "the wiring importing a feature's style sheet",
      "src/app/planted.ts",
      'import "../features/player/bar/player-bar.css";',
    ],
  ])("allows %s", async (_name, file, code) => {
    expect(await layeringErrors(file, code)).toEqual([]);
  });
});

async function serviceRuleErrors(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: path.join(WEB, file) });
  return result.messages
    .filter((m) => m.ruleId === "no-restricted-imports" || m.ruleId === "no-restricted-syntax")
    .map((m) => m.message);
}

const READS_WINDOW =
  'import { getService } from "@/shared/services";\nexport const read = () => getService("@infra/backup");';

describe("service lookups", { timeout: 60_000 }, () => {
  it.each([
    ["a feature reading a published object", "src/features/lyrics/planted.ts", READS_WINDOW],
    [
      "shared/ reading a published object",
      "src/shared/ui/planted.ts",
      'import { getService } from "../services";\nexport const read = () => getService("@infra/logger");',
    ],
    ["a shell component reading a published object", "src/app/shell/planted.tsx", READS_WINDOW],
    [
      "a component looking a service up in its body",
      "src/features/lyrics/planted.tsx",
      'import { pageService } from "@/shared/services";\nexport function Planted() { return <button onClick={() => pageService("player")?.reset()} />; }',
    ],
    [
      "a hook requiring a service in its body",
      "src/features/lyrics/planted.ts",
      'import { requirePageService } from "@/shared/services";\nexport const usePlanted = () => requirePageService("player");',
    ],
  ])("refuses %s", async (_name, file, code) => {
    expect(await serviceRuleErrors(file, code)).not.toEqual([]);
  });

  it.each([
    ["the composition reading a published object", "src/app/planted.ts", READS_WINDOW],
    [
      "a component naming its service at its top",
      "src/features/lyrics/planted.tsx",
      'import { usePageService } from "@/shared/services";\nexport function Planted() { const player = usePageService("player"); return <button onClick={() => player?.reset()} />; }',
    ],
    [
      "a module function using the page map",
      "src/features/lyrics/planted.ts",
      'import { pageService } from "@/shared/services";\nexport function stop() { pageService("player")?.reset(); }',
    ],
  ])("allows %s", async (_name, file, code) => {
    expect(await serviceRuleErrors(file, code)).toEqual([]);
  });
});
