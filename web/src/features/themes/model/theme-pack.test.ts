// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { isInstalledPackPath, safePackPath, themePackHash } from "./theme-pack";
import { inlinePackReferences, packReferences } from "./inline";
import { fetchesSomething, filterThemeCss } from "./css-filter";

describe("themePackHash", () => {
  it.each([
    ["abc", "1a47e90b3"],
    ["", "811c9dc50"],
    ["主题", themePackHash("主题")],
  ])("%j → %s", (text, hash) => {
    expect(themePackHash(text)).toBe(hash);
  });
  it("counts UTF-16 code units and changes with any edit", () => {
    expect(themePackHash("😀").endsWith("2")).toBe(true);
    expect(themePackHash('{"name":"a"}')).not.toBe(themePackHash('{"name":"b"}'));
  });
});

describe("path safety", () => {
  it.each([
    ["@/img/a.png", "img/a.png"],
    ["@/img\\\\b.png", "img/b.png"],
    ["fonts//a.woff2", "fonts/a.woff2"],
    ["@/../secret", null],
    ["@/a/../../secret", null],
    ["@/..", null],
    ["@/a/..", null],
    ["@/C:/x", null],
    ["@/asset://x", null],
    ["@/", null],
    ["@/a\u0000b", null],
  ])("%j → %j", (reference, expected) => {
    expect(safePackPath(reference)).toBe(expected);
  });

  const folder = "/home/u/.config/QirvoPlayer/qirvo-player-themepacks";
  it.each([
    [`${folder}/AbC_def-1234`, true],
    [`${folder}\\AbC_def-1234`, true],
    [`${folder}/x/../..`, false],
    [`${folder}/AbC_def-1234/..`, false],
    [`${folder}/AbC_def-1234/sub`, false],
    [`${folder}/short`, false],
    [`${folder}`, false],
    [`${folder}-evil/AbC_def-1234`, false],
    ["/etc/AbC_def-1234", false],
  ])("install path %j → %j", (path, allowed) => {
    expect(isInstalledPackPath(path, folder)).toBe(allowed);
  });
  it("allows nothing without a user-data folder", () => {
    expect(isInstalledPackPath("/AbC_def-1234", "")).toBe(false);
  });
});

describe("inlining", () => {
  const css = `@import "@/parts/base.css";
    .a { background: url( '@/img/a.png' ) } .b { background: url(@/img/a.png) }
    .c { background: url("@/../../etc/passwd") } .d { background: url(@/missing.png) }
    .e { background: url(@/img/a.png.bak) }`;
  it("finds each reference once, in order of appearance", () => {
    expect(packReferences(css)).toEqual([
      "@/parts/base.css",
      "@/img/a.png",
      "@/../../etc/passwd",
      "@/missing.png",
      "@/img/a.png.bak",
    ]);
    expect(packReferences(`<img src="@/a.svg"><link href='@/b.css'>`)).toEqual(["@/a.svg", "@/b.css"]);
  });
  it("replaces safe, readable references and leaves the rest as written, never reading unsafe ones", async () => {
    const read: string[] = [];
    const out = await inlinePackReferences(css, async (path) => {
      read.push(path);
      return path === "missing.png" ? null : `data:x;base64,${path.length}`;
    });
    expect(read).not.toContain("../../etc/passwd");
    expect(out).toContain("url( 'data:x;base64,9' )");
    expect(out).toContain("url(data:x;base64,13)");
    expect(out).toContain('url("@/../../etc/passwd")');
    expect(out).toContain("url(@/missing.png)");
  });
});

describe("the style filter", () => {
  it.each([
    ["url(https://evil.example/a)", true],
    ["u\\72l(https://evil.example/a)", true],
    ["URL( 'http://127.0.0.1:9/x' )", true],
    ["url(@/img/a.png)", true],
    ["url(asset://localhost/etc/passwd)", true],
    ["image-set('a.png' 1x)", true],
    ["-webkit-image-set(url(data:image/png;base64,AA) 1x)", true],
    ["url(/*x*/https://e)", true],
    ["url(data:image/png;base64,AAAA)", false],
    ['url( "data:image/svg+xml;charset=utf-8,%3Csvg%3E" )', false],
    ["rgb(1, 2, 3)", false],
    ["var(--image)", false],
  ])("%s fetches: %j", (value, expected) => {
    expect(fetchesSomething(value)).toBe(expected);
  });

  it("keeps tokens and inline pictures, drops imports, remote values and font sources, also inside groups", () => {
    const out = filterThemeCss(`
      @import url("https://evil.example/x.css");
      :root { --color-bg-base: rgb(1, 2, 3); --leak: url(https://evil.example/v); }
      input[value^="a"] { background: u\\72l(https://evil.example/a); color: red; }
      .pic { background-image: url(data:image/png;base64,AAAA); }
      @media (min-width: 1px) { .m { background: url(https://evil.example/m); border-color: blue; } }
      @font-face { font-family: "x"; src: url(https://evil.example/f.woff2); }
    `);
    expect(out).not.toMatch(/evil|@import/);
    expect(out).toMatch(/--color-bg-base: ?rgb\(1, ?2, ?3\)/);
    expect(out).toMatch(/color: red/);
    expect(out).toContain("data:image/png;base64,AAAA");
    expect(out).toMatch(/border-color: blue/);
  });
});
