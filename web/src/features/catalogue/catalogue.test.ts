// Search results (stale answers, the automatic skip of empty pages, load
// more) and the detail pages' paged loader.
import { describe, expect, it, vi } from "vitest";
import { LoadStatus } from "@/shared/music/records";
import { PagedLoader } from "./paged-loader";
import { SearchResults, type SearchAnswer } from "./search-results";

/** A plugin whose pages answer from a table: page number → answer (or an error). */
function pagedPlugin(pages: Record<number, SearchAnswer | Error>) {
  return vi.fn(async (_hash: string, _query: string, page: number) => {
    const answer = pages[page] ?? { data: [], isEnd: true };
    if (answer instanceof Error) throw answer;
    return answer;
  });
}

/** An empty page that is not the last. */
const open: SearchAnswer = { data: [], isEnd: false };

describe("SearchResults", () => {
  it.each([
    [
      "skips up to three empty pages, stopping at the first with entries",
      { 1: open, 2: open, 3: { data: ["x"], isEnd: false } },
      [1, 2, 3],
      ["x"],
      LoadStatus.Done,
    ],
    [
      "reads at most three more pages",
      { 1: open, 2: open, 3: open, 4: open, 5: { data: ["late"] } },
      [1, 2, 3, 4],
      [],
      LoadStatus.Done,
    ],
    ["stops at the end", { 1: open, 2: { data: [], isEnd: true } }, [1, 2], [], LoadStatus.Done],
    ["stops after a failure", { 1: open, 2: new Error("boom") }, [1, 2], [], LoadStatus.Error],
    ["a first page with entries is enough", { 1: { data: ["a"] } }, [1], ["a"], LoadStatus.Done],
  ])("%s", async (_name, pages, asked, data, status) => {
    const call = pagedPlugin(pages as Record<number, SearchAnswer | Error>);
    const results = new SearchResults(call, vi.fn());
    await results.search("q", "music", "h");
    expect(call.mock.calls.map((c) => c[2])).toEqual(asked);
    expect(results.get("music", "h")).toMatchObject({ data, status });
  });

  it("cancels the call of an older keyword and drops its answer", async () => {
    let releaseOld!: (answer: SearchAnswer) => void;
    let oldSignal!: AbortSignal;
    const call = vi.fn((_hash: string, query: string, _page: number, _type: string, signal: AbortSignal) => {
      if (query !== "old") return Promise.resolve({ data: ["new"], isEnd: true });
      oldSignal = signal;
      return new Promise<SearchAnswer>((resolve) => (releaseOld = resolve));
    });
    const results = new SearchResults(call, vi.fn());
    const old = results.search("old", "music", "h");
    results.clear();
    expect(oldSignal.aborted).toBe(true);
    await results.search("new", "music", "h");
    releaseOld({ data: ["stale"], isEnd: true });
    await old;
    expect(results.get("music", "h")).toMatchObject({ query: "new", data: ["new"] });
  });

  it("appends on load more, keeps results per type, and shows only a Qishui message", async () => {
    const call = pagedPlugin({
      1: { data: ["a"], isEnd: false },
      2: { data: ["b"], isEnd: false },
      3: new Error("汽水音乐需要登录"),
    });
    const results = new SearchResults(call, vi.fn());
    await results.search("q", "music", "h");
    await results.loadMore("music", "h");
    expect(results.get("music", "h")).toMatchObject({ page: 2, data: ["a", "b"], isEnd: false });
    await results.loadMore("music", "h");
    expect(results.get("music", "h")).toMatchObject({
      status: LoadStatus.Error,
      errorMessage: "汽水音乐需要登录",
      data: ["a", "b"],
    });
    expect(results.has("music", "h", "q")).toBe(true);
    expect(results.get("album", "h")).toBeUndefined();
  });
});

describe("PagedLoader", () => {
  it("replaces on page 1, appends later pages, merges the header and retries the failed page", async () => {
    const answers: Record<number, unknown> = {
      1: { items: ["a"], isEnd: false, header: { title: "T" } },
      2: new Error("down"),
      3: { items: ["c"], isEnd: true },
    };
    let failOnce = true;
    const fetch = vi.fn(async (page: number) => {
      if (page === 2 && failOnce) {
        failOnce = false;
        throw answers[2];
      }
      return (page === 2 ? { items: ["b"], isEnd: false } : answers[page]) as { items: string[]; isEnd?: boolean };
    });
    const loader = new PagedLoader<string>(fetch);
    await loader.open("k", { id: 1 }, fetch);
    expect(loader.snapshot).toMatchObject({
      items: ["a"],
      header: { id: 1, title: "T" },
      page: 1,
      status: LoadStatus.Done,
    });
    await loader.loadMore();
    expect(loader.snapshot).toMatchObject({ items: ["a"], status: LoadStatus.Error, page: 1 });
    await loader.retry();
    await loader.loadMore();
    expect(loader.snapshot).toMatchObject({ items: ["a", "b", "c"], isEnd: true, page: 3 });
    await loader.loadMore();
    expect(fetch).toHaveBeenCalledTimes(4);
  });

  it("cancels the request of an item no longer shown and drops its answer", async () => {
    let release!: (value: { items: string[] }) => void;
    let oldSignal!: AbortSignal;
    const slow = (_page: number, signal: AbortSignal) => {
      oldSignal = signal;
      return new Promise<{ items: string[] }>((resolve) => (release = resolve));
    };
    const loader = new PagedLoader<string>(slow);
    const first = loader.open("old", {}, slow);
    await loader.open("new", {}, async () => ({ items: ["new"], isEnd: true }));
    expect(oldSignal.aborted).toBe(true);
    release({ items: ["stale"] });
    await first;
    expect(loader.snapshot).toMatchObject({ key: "new", items: ["new"] });
  });
});
