// The text resource's integrity: its namespaces and sizes, every key the code
// looks up, and rendering of values as text only.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { createI18nService, I18nClient } from "./i18n-service";
import { zhCN, type TextResource } from "./zh-CN";

const NAMESPACES: Array<[string, number]> = [
  ["diagnostics", 16],
  ["common", 37],
  ["status", 6],
  ["app", 29],
  ["search", 9],
  ["radio", 88],
  ["playlist", 35],
  ["playback", 39],
  ["lyric", 33],
  ["media", 20],
  ["plugin", 112],
  ["download", 30],
  ["settings", 212],
  ["theme", 27],
  ["migration", 8],
  ["local_music", 35],
  ["quality", 6],
  ["toplist", 7],
  ["history", 10],
  ["netease", 23],
];

function flatten(node: TextResource, prefix = ""): Array<[string, string]> {
  return Object.entries(node).flatMap(([key, value]) =>
    typeof value === "string" ? [[`${prefix}${key}`, value] as [string, string]] : flatten(value, `${prefix}${key}.`),
  );
}
const texts = new Map(flatten(zhCN));

async function client(): Promise<I18nClient> {
  const c = new I18nClient(() => createI18nService());
  await c.setup();
  return c;
}

describe("text resource", () => {
  it("has the 20 namespaces in order with their sizes, 782 texts in all", () => {
    expect(Object.keys(zhCN)).toEqual(NAMESPACES.map(([name]) => name));
    for (const [name, size] of NAMESPACES)
      expect([name, flatten((zhCN as TextResource)[name] as TextResource).length]).toEqual([name, size]);
    expect(texts.size).toBe(782);
  });

  it("uses only the known placeholder names", () => {
    const known = new Set(
      "count reason plugin name index title platform version time sheet original sheets songs speed artist features target status available unavailable unsupported detail parent child".split(
        " ",
      ),
    );
    for (const [key, text] of texts) {
      for (const [, name] of text.matchAll(/\{\{-?\s*(\w+)\s*\}\}/g))
        expect([key, known.has(name)]).toEqual([key, true]);
    }
  });

  it("holds every key a t('…') literal in the code names", () => {
    const src = path.resolve(__dirname, "../..");
    const files = (function walk(dir: string): string[] {
      return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
        e.isDirectory()
          ? walk(path.join(dir, e.name))
          : /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name)
            ? [path.join(dir, e.name)]
            : [],
      );
    })(src);
    const missing: string[] = [];
    let seen = 0;
    for (const file of files) {
      for (const match of readFileSync(file, "utf8").matchAll(/\b(?:t|text)\(\s*["'`]([a-z_]+\.[\w.-]+)["'`]/g)) {
        seen += 1;
        if (!texts.has(match[1])) missing.push(`${path.relative(src, file)}: ${match[1]}`);
      }
    }
    expect(seen).toBeGreaterThan(50);
    expect(missing).toEqual([]);
  });

  it.each([
    ["theme.install_theme_fail", { reason: "network" }, "安装主题失败: network"],
    ["settings.general.history_count", { count: 30 }, "30 条"],
    ["plugin.supports_features", { features: "搜索、歌词" }, "支持搜索、歌词功能"],
    ["missing.key", {}, "missing.key"],
  ])("%s reads %s", async (key, values, expected) => {
    expect((await client()).t(key, values)).toBe(expected);
  });

  it("inserts values once: React escapes them, markup in a value stays text", async () => {
    const c = await client();
    const title = c.t("theme.confirm_uninstall_message", { name: 'Rock & Roll <img src=x onerror="alert(1)">' });
    expect(title).toBe('确认卸载主题「Rock & Roll <img src=x onerror="alert(1)">」？');
    const html = renderToStaticMarkup(createElement("span", null, title));
    expect(html).toContain("Rock &amp; Roll &lt;img");
    expect(html).not.toContain("&amp;amp;");
    expect(html).not.toContain("<img");
  });
});
