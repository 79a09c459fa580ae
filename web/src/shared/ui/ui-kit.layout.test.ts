// UI-kit layout in a real browser (Debian's Chromium, headless) with real
// pointer events: menu clamping, select flipping, the tab indicator, progress
// drags, and a song table of 100,000 rows with Ctrl+A, Shift ranges and drag sort.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { chromium, type Browser, type Page } from "playwright-core";
import { buildHarnessScript } from "@/testing/harness-build";
import { makeTempDir } from "@/testing/temp-dir";

const CHROMIUM = "/usr/bin/chromium";
const ROWS = 100_000;

let browser: Browser;
let page: Page;
let server: Server;
let cleanup: () => Promise<void>;

beforeAll(async () => {
  const temp = await makeTempDir("qirvo-kit-");
  cleanup = temp.cleanup;
  await buildHarnessScript("src/shared/ui/testing/kit-harness.tsx", join(temp.dir, "h"));
  await writeFile(
    join(temp.dir, "index.html"),
    '<!doctype html><meta charset="utf-8"><body></body><script src="h/harness.js"></script>',
  );
  server = createServer(async (req, res) => {
    try {
      const body = await readFile(join(temp.dir, (req.url ?? "/").split("?")[0]));
      res.writeHead(200, { "content-type": req.url?.endsWith(".js") ? "text/javascript" : "text/html" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as { port: number }).port;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`http://127.0.0.1:${port}/index.html`);
  await page.evaluate((rows) => (window as any).qirvoHarness.mount(rows), ROWS);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r));
  await cleanup?.();
});

const kit = () => page.evaluate(() => (window as any).__kit);
const rowBox = async (index: number) => (await page.locator(`.song-table__row[data-index="${index}"]`).boundingBox())!;

describe("UI kit layout (Chromium)", () => {
  it("a context menu opened 10 px from the right edge ends 4 px from it", async () => {
    await page.evaluate(() =>
      document
        .getElementById("menu-anchor")!
        .dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 1270, clientY: 790 })),
    );
    await page.waitForFunction(
      () => document.querySelector<HTMLElement>(".context-menu")?.style.visibility === "visible",
    );
    const box = (await page.locator(".context-menu").boundingBox())!;
    expect(Math.round(box.x + box.width)).toBe(1280 - 4);
    expect(Math.round(box.y + box.height)).toBe(800 - 4);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".context-menu").count()).toBe(0);
  });

  it("a select near the window's bottom opens upward and picks with the mouse", async () => {
    await page.click("#select-bottom .select__trigger");
    const list = (await page.locator(".select__list").boundingBox())!;
    const trigger = (await page.locator("#select-bottom .select__trigger").boundingBox())!;
    expect(await page.locator("#select-bottom .select").getAttribute("class")).toContain("is-flipped");
    expect(list.y + list.height).toBeLessThanOrEqual(trigger.y);
    expect(list.height).toBeLessThanOrEqual(260);
    await page.click(".select__option >> nth=3");
    expect((await kit()).chosen).toBe("v3");
  });

  it("the tab indicator sits under the active tab and follows it", async () => {
    for (const index of [0, 2, 1]) {
      await page.click(`.tab-bar__tab >> nth=${index}`);
      await page.waitForTimeout(350);
      const tab = (await page.locator(`.tab-bar__tab >> nth=${index}`).boundingBox())!;
      const bar = (await page.locator(".tab-bar__indicator").boundingBox())!;
      expect(Math.abs(bar.x - tab.x)).toBeLessThan(1);
      expect(Math.abs(bar.width - tab.width)).toBeLessThan(1);
      expect(Math.abs(bar.y - (tab.y + tab.height + 4))).toBeLessThan(1);
    }
  });

  it("a progress drag reports start, changes clamped to 0..100, and the release value", async () => {
    const track = (await page.locator("#progress .progress-bar__track").boundingBox())!;
    await page.evaluate(() => ((window as any).__kit.progress = []));
    await page.mouse.move(track.x + track.width * 0.25, track.y + 2);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width * 0.6, track.y + 40);
    await page.mouse.move(track.x + track.width + 80, track.y);
    await page.mouse.up();
    const events: Array<[string, number]> = (await kit()).progress;
    expect(events[0]).toEqual(["start", -1]);
    expect(events[1]).toEqual(["change", 25]);
    expect(events).toContainEqual(["change", 60]);
    expect(events.at(-1)).toEqual(["end", 100]);
  });

  it("100,000 rows: only visible rows render; Ctrl+A, Shift range and drag sort with real pointer events", async () => {
    expect(await page.locator(".song-table__row").count()).toBeLessThan(60);
    await page.click('.song-table__row[data-index="2"]');
    await page.keyboard.press("Control+a");
    expect((await kit()).selected).toBe(ROWS);
    await page.click('.song-table__row[data-index="1"]');
    await page.click('.song-table__row[data-index="5"]', { modifiers: ["Shift"] });
    expect((await kit()).selected).toBe(5);
    expect(await page.locator(".song-table__row.is-selected").count()).toBe(5);
    // Rows 1..5 share ids across two platforms and still select separately.
    const from = await rowBox(3);
    const to = await rowBox(9);
    await page.mouse.move(from.x + 200, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 200, from.y + from.height / 2 + 3);
    await page.mouse.move(from.x + 260, to.y + to.height / 2, { steps: 8 });
    await expect.poll(() => page.locator(".song-table__row.is-drop-below").getAttribute("data-index")).toBe("9");
    // The mark is painted on the row's cells (a row's own shadow is not painted by WebKit).
    expect(
      await page
        .locator(".song-table__row.is-drop-below > td")
        .first()
        .evaluate((td) => getComputedStyle(td).boxShadow),
    ).not.toBe("none");
    expect(await page.locator(".song-table__row.is-dragging").count()).toBe(5);
    await page.mouse.up();
    expect((await kit()).drag).toEqual({ from: [1, 2, 3, 4, 5], to: 9 });
  });
});
