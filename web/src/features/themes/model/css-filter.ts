// A theme's style sheet may restyle the window but fetch nothing: once its
// own files are inlined as data addresses, every declaration that could still
// load something (a non-data url(), image-set(), image(), cross-fade(),
// element(), src()), every @import and every font source that is not inline
// is dropped. The sheet is read with the page's own CSS parser, so escapes
// ("u\72l(") and comments are seen as the engine sees them; the values are
// checked once more with escapes and comments taken out.

const FETCHING_FUNCTION = /(?:^|[^a-z0-9_-])(?:-webkit-)?(?:image-set|image|cross-fade|element|src)\(/;
const URL_START = /url\(\s*(['"]?)\s*/g;

function plainCss(text: string): string {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/\\([0-9a-fA-F]{1,6})\s?/g, (_, hex: string) => {
      const code = parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd";
    })
    .replace(/\\([^\n])/g, "$1")
    .toLowerCase();
}

/** Whether a declaration value or rule text could make the engine fetch anything. */
export function fetchesSomething(text: string): boolean {
  const plain = plainCss(text);
  if (FETCHING_FUNCTION.test(plain)) return true;
  for (const match of plain.matchAll(URL_START)) {
    const rest = plain.slice((match.index ?? 0) + match[0].length);
    if (!rest.startsWith("data:")) return true;
  }
  return false;
}

interface RuleLike {
  cssText: string;
  style?: CSSStyleDeclaration;
  cssRules?: CSSRuleList;
  deleteRule?: (index: number) => void;
}

function isImport(rule: CSSRule): boolean {
  return (typeof CSSImportRule !== "undefined" && rule instanceof CSSImportRule) || /^\s*@import/i.test(rule.cssText);
}

function cleanStyle(style: CSSStyleDeclaration): void {
  const names: string[] = [];
  for (let i = 0; i < style.length; i++) names.push(style[i]);
  for (const name of names) {
    if (fetchesSomething(style.getPropertyValue(name))) style.removeProperty(name);
  }
}

function cleanRules(owner: { cssRules: CSSRuleList; deleteRule(index: number): void }): void {
  for (let i = owner.cssRules.length - 1; i >= 0; i--) {
    const rule = owner.cssRules[i] as CSSRule & RuleLike;
    if (isImport(rule)) {
      owner.deleteRule(i);
      continue;
    }
    const grouping = rule.cssRules && typeof rule.deleteRule === "function";
    if (rule.style) cleanStyle(rule.style);
    if (grouping) cleanRules(rule as unknown as { cssRules: CSSRuleList; deleteRule(index: number): void });
    // A rule of another kind (or one the cleaning could not reach) that still fetches goes whole.
    if (fetchesSomething(rule.cssText)) owner.deleteRule(i);
  }
}

/** Parses `css` with the page's parser without applying or loading anything. */
function parseSheet(css: string, doc: Document): CSSStyleSheet {
  const Constructable = doc.defaultView?.CSSStyleSheet;
  if (Constructable) {
    try {
      const sheet = new Constructable();
      // Constructed sheets ignore @import and load nothing until adopted.
      sheet.replaceSync(css);
      return sheet;
    } catch {
      // An engine without constructable sheets parses in an inert document below.
    }
  }
  const inert = doc.implementation.createHTMLDocument("");
  const style = inert.createElement("style");
  style.textContent = css;
  inert.head.appendChild(style);
  if (!style.sheet) throw new Error("style sheet could not be parsed");
  return style.sheet;
}

/** The style sheet with everything that could fetch taken out, as the parser serialises it. */
export function filterThemeCss(css: string, doc: Document = document): string {
  if (css.trim() === "") return "";
  const sheet = parseSheet(css, doc);
  cleanRules(sheet);
  return Array.from(sheet.cssRules, (rule) => rule.cssText).join("\n");
}
