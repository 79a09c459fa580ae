// The boot guard of the three entry pages, run from the built-in pages' own
// text in a DOM: failures before the interface mounts show, 1500 ms later, on
// one overlay; mounting removes it; later failures show nothing.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { BOOT_GUARD_MARK, THEME_CACHE_MARK, withBootGuard, withStartScripts } from "../../boot-guard/inline";
import { LOCAL_KEYS } from "@/shared/store/local-keys";

type DomWindow = Window & typeof globalThis;
interface JsdomConstructor {
  new (
    html: string,
    options: { runScripts: "dangerously"; url?: string; beforeParse(window: DomWindow): void },
  ): {
    window: DomWindow;
  };
}
// jsdom ships no type declarations; the test needs only its constructor.
const jsdomModule = "jsdom";
const { JSDOM } = (await import(jsdomModule)) as { JSDOM: JsdomConstructor };

const sources = ["main/mainWindow.html", "lyric/lyricWindow.html", "minimode/minimodeWindow.html"].map((p) =>
  readFileSync(fileURLToPath(new URL(`../../${p}`, import.meta.url)), "utf8"),
);
// The pages as the build emits them.
const pages = sources.map(withBootGuard);

function guardOf(html: string): string {
  const match = html.match(/<script>([\s\S]*?)<\/script>/);
  if (!match) throw new Error("no inline script");
  return match[1];
}

// A page with the guard and an empty root; timers are run by the test.
function page() {
  const timers: { fn: () => void; ms: number }[] = [];
  const html = pages[0].replace(/<script type="module"[^>]*><\/script>/g, "");
  const dom = new JSDOM(html, {
    runScripts: "dangerously",
    beforeParse(window: DomWindow) {
      (window as unknown as { setTimeout: unknown }).setTimeout = (fn: () => void, ms: number) => {
        timers.push({ fn, ms });
        return timers.length;
      };
    },
  });
  const { window } = dom;
  const runTimers = () => {
    const due = timers.splice(0, timers.length);
    for (const t of due) {
      expect(t.ms).toBe(1500);
      t.fn();
    }
  };
  const fail = (init: ErrorEventInit) => window.dispatchEvent(new window.ErrorEvent("error", init));
  const reject = (reason: unknown) => {
    const event = new window.Event("unhandledrejection");
    Object.defineProperty(event, "reason", { value: reason });
    window.dispatchEvent(event);
  };
  const overlay = () => window.document.getElementById("boot-error-overlay");
  const mount = () => window.document.getElementById("root")!.appendChild(window.document.createElement("div"));
  return { window, runTimers, fail, reject, overlay, mount };
}

describe("boot guard", () => {
  it("is the same text in all three pages, before any module", () => {
    for (const html of sources) expect(html.indexOf(BOOT_GUARD_MARK)).toBeGreaterThan(0);
    const guards = pages.map(guardOf);
    expect(guards[1]).toBe(guards[0]);
    expect(guards[2]).toBe(guards[0]);
    for (const html of pages) expect(html.indexOf("<script>")).toBeLessThan(html.indexOf('<script type="module"'));
  });

  it("shows each failure before mounting as one block, 1500 ms late", () => {
    const p = page();
    const error = new p.window.Error("boom");
    p.fail({ error, message: "boom" });
    p.reject("plain reason");
    expect(p.overlay()).toBeNull();
    p.runTimers();
    const overlay = p.overlay()!;
    expect(overlay.tagName).toBe("PRE");
    expect(overlay.getAttribute("style")).toBe(
      "position:fixed;inset:0;z-index:2147483647;margin:0;padding:24px;" +
        "background:#18181b;color:#f87171;font:13px/1.6 Consolas,Menlo,monospace;" +
        "white-space:pre-wrap;overflow:auto;",
    );
    expect(overlay.textContent).toBe(`[启动错误] ${error.stack}\n\n[未处理的 Promise 拒绝] plain reason\n\n`);
  });

  it.each([
    [{ message: "only a message" }, "[启动错误] only a message\n\n"],
    [{}, "[启动错误] unknown error\n\n"],
  ])("falls back to the message, then to unknown error (%o)", (init, text) => {
    const p = page();
    p.fail(init);
    p.runTimers();
    expect(p.overlay()!.textContent).toBe(text);
  });

  it("shows rejection reasons as text", () => {
    const p = page();
    p.reject(undefined);
    p.reject({ a: 1 });
    p.runTimers();
    expect(p.overlay()!.textContent).toBe(
      "[未处理的 Promise 拒绝] undefined\n\n[未处理的 Promise 拒绝] [object Object]\n\n",
    );
  });

  it("goes away when the interface mounts, and later failures show nothing", async () => {
    const p = page();
    p.fail({ message: "early" });
    p.runTimers();
    expect(p.overlay()).not.toBeNull();
    p.mount();
    await new Promise((r) => setTimeout(r, 0));
    expect(p.overlay()).toBeNull();
    p.fail({ message: "late" });
    p.runTimers();
    expect(p.overlay()).toBeNull();
  });
});

describe("the cached theme in the first frame", () => {
  const PACK_CSS = ":root { --color-bg-base: rgb(1, 2, 3); }";
  // A page as the build emits it, its style sheets linked in the head, with
  // this local storage; no module runs.
  const start = (html: string, cache: string | null) => {
    const built = withStartScripts(html)
      .replace(/<script type="module"[^>]*><\/script>/g, "")
      .replace("</head>", '<link rel="stylesheet" href="data:text/css,"></head>');
    const { window } = new JSDOM(built, {
      runScripts: "dangerously",
      url: "http://localhost/",
      beforeParse(w: DomWindow) {
        if (cache !== null) w.localStorage.setItem(LOCAL_KEYS.themepackCache, cache);
      },
    });
    const style = window.document.getElementById("themepack-style");
    return { style, last: window.document.head.lastElementChild };
  };

  it.each(sources.map((html, i) => [["main", "lyric", "minimode"][i], html] as const))(
    "%s: the pack's sheet is last in the head before anything runs but this script",
    (_label, html) => {
      expect(html.indexOf(THEME_CACHE_MARK)).toBeGreaterThan(html.indexOf("<body"));
      const { style, last } = start(html, JSON.stringify({ path: "/p", hash: "h", css: PACK_CSS }));
      expect(style?.textContent).toBe(PACK_CSS);
      expect(last).toBe(style);
    },
  );

  it.each([
    ["no cache", null],
    ["an unreadable cache", "{not json"],
    ["a cache without a sheet", JSON.stringify({ path: "/p", css: 3 })],
    ["the default theme's empty sheet", JSON.stringify({ path: "/p", css: "" })],
  ])("%s leaves the default look", (_what, cache) => {
    const { style } = start(sources[0], cache);
    expect(style?.textContent ?? "").toBe("");
  });
});
