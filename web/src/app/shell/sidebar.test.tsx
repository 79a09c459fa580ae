// @vitest-environment jsdom
// The sidebar over a library of 20,000 sheets: it renders a bounded number of
// entries near the visible part (before and after the list grows), the entry of
// the current path is the active one, and a click on another makes that one
// active.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { createMemoryRouter, RouterProvider } from "react-router";
import { VirtuosoMockContext } from "react-virtuoso";
import { providePageService } from "@/shared/services";
import { createMainWindowSheets } from "@/features/library";
import { eventually, usePageHarness } from "@/testing/react-page";
import { localSheetPath } from "../routes";
import { Sidebar } from "./sidebar";

const page = usePageHarness();
beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

type MusicSheetService = NonNullable<Parameters<typeof createMainWindowSheets>[0]>;
type SheetMeta = Awaited<ReturnType<MusicSheetService["getAllSheets"]>>[number];
type MusicSheetEvent = Parameters<Parameters<MusicSheetService["onMusicSheetEvent"]>[0]>[0];

const VIEWPORT = 600;
const ITEM = 38;

const sheetsOf = (count: number, from = 0): SheetMeta[] =>
  Array.from(
    { length: count },
    (_, i) =>
      ({
        id: `s${from + i}`,
        title: `歌单 ${from + i}`,
        sortOrder: from + i,
        createdAt: 1,
        worksNum: 0,
        latestArtwork: null,
      }) as unknown as SheetMeta,
  );

/** The sheet client over a store that answers `list`; `change` replaces the list and tells the client. */
function library(list: SheetMeta[]) {
  let notify: (event: MusicSheetEvent) => void = () => {};
  const service = {
    getAllSheets: async () => list,
    getStarredSheets: async () => [],
    getSheetDetail: async () => null,
    onMusicSheetEvent: (listener: typeof notify) => {
      notify = listener;
      return () => {};
    },
  } as unknown as MusicSheetService;
  const sheets = createMainWindowSheets(service);
  providePageService("main-sheets", sheets);
  return {
    ready: () => sheets.client.setup(),
    change(next: SheetMeta[]) {
      list = next;
      notify({ origin: "internal" });
    },
  };
}

async function renderAt(path: string) {
  const router = createMemoryRouter([{ path: "*", element: <Sidebar /> }], { initialEntries: [path] });
  const host = await page.render(
    <VirtuosoMockContext.Provider value={{ viewportHeight: VIEWPORT, itemHeight: ITEM }}>
      <RouterProvider router={router} />
    </VirtuosoMockContext.Provider>,
  );
  return { host, router };
}

const labels = (host: HTMLElement) => [...host.querySelectorAll(".l-sidebar__item-label")].map((e) => e.textContent);
/** Far fewer than the 20,000 sheets: a screen of entries, the overscan on each side and the fixed entries. */
const BOUND = 60;

describe("sidebar sheet list", () => {
  it("renders a bounded number of entries for 20,000 sheets, also once the list grows", async () => {
    const store = library(sheetsOf(20_000));
    await store.ready();
    const { host } = await renderAt("/toplist");
    await eventually(() => expect(labels(host)).toContain("歌单 0"));
    expect(host.querySelectorAll(".l-sidebar__item").length).toBeLessThan(BOUND);
    expect(labels(host)).not.toContain("歌单 19999");

    await act(async () => store.change([...sheetsOf(20_000), ...sheetsOf(20_000, 20_000)]));
    expect(host.querySelectorAll(".l-sidebar__item").length).toBeLessThan(BOUND);
    expect(labels(host)).toContain("歌单 0");
  });

  it("marks the entry of the current path active and follows a click on another", async () => {
    const store = library(sheetsOf(20_000));
    await store.ready();
    const { host, router } = await renderAt(localSheetPath("s3"));
    await eventually(() => expect(labels(host)).toContain("歌单 3"));
    const active = () => [...host.querySelectorAll(".l-sidebar__item.is-active")].map((e) => e.textContent);
    expect(active()).toEqual(["歌单 3"]);

    const next = [...host.querySelectorAll<HTMLElement>(".l-sidebar__item")].find((e) => e.textContent === "歌单 5")!;
    await act(async () => next.click());
    expect(router.state.location.pathname).toBe(localSheetPath("s5"));
    expect(active()).toEqual(["歌单 5"]);
    expect(next.getAttribute("aria-current")).toBe("page");
  });

  it("lists every entry of a small library", async () => {
    const store = library(sheetsOf(3));
    await store.ready();
    const { host } = await renderAt("/toplist");
    await eventually(() => expect(labels(host)).toContain("歌单 2"));
    expect(labels(host).filter((label) => label?.startsWith("歌单"))).toEqual(["歌单 0", "歌单 1", "歌单 2"]);
  });
});
