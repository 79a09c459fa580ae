// The page's station lists: the directory of the mode (what the scene shows)
// and the results of the search and category panel. Only the latest request
// of each updates the page.
import { useCallback, useEffect, useRef, useState } from "react";
import type { RadioDirectoryPage } from "../directory/radio-browser";
import type { DirectoryFilters, PageStation, RadioMode, RadioPageSources } from "./page-sources";

export type ListStatus = "loading" | "done" | "error";

export const SEARCH_DEBOUNCE_MS = 260;
export const DOMESTIC_PAGE = 40;
export const MAX_QUERY = 120;

export interface DirectoryState {
  stations: PageStation[];
  status: ListStatus;
  cachedAt?: number;
  retry(): void;
}

export interface DirectoryInput {
  mode: RadioMode;
  filters: DirectoryFilters;
  region: string;
  category: string;
}

export function useModeDirectory(sources: RadioPageSources, input: DirectoryInput): DirectoryState {
  const { mode, filters, region, category } = input;
  const filterKey = JSON.stringify(filters);
  const [state, setState] = useState<Omit<DirectoryState, "retry">>({ stations: [], status: "loading" });
  const [force, setForce] = useState(0);
  const latest = useRef(0);

  useEffect(() => {
    const request = ++latest.current;
    const current = () => request === latest.current;
    if (mode === "international") {
      const parsed = JSON.parse(filterKey) as DirectoryFilters;
      setState((old) => ({ ...old, status: "loading" }));
      const show = (page: RadioDirectoryPage, status: ListStatus) =>
        current() && setState({ stations: page.data, status, cachedAt: page.cachedAt });
      sources.getExploreStations(parsed, { force: force > 0, onCached: (page) => show(page, "loading") }).then(
        (page) => show(page, page.refreshFailed ? "error" : "done"),
        () => current() && setState((old) => ({ ...old, status: "error" })),
      );
      return;
    }
    const regionFilter = category === "network" ? "" : region;
    const shown = (list: readonly PageStation[]) => sources.filterDomesticStations(list, regionFilter, "");
    const curated = shown(sources.curatedDomesticStations(category));
    if (!sources.shouldLoadDomesticRemote(region, category)) {
      setState({ stations: curated, status: "done" });
      return;
    }
    setState({ stations: curated, status: "loading" });
    const controller = new AbortController();
    sources.loadDomesticDirectory(category, controller.signal).then(
      (list) => current() && setState({ stations: shown(list), status: "done" }),
      () => current() && !controller.signal.aborted && setState((old) => ({ ...old, status: "error" })),
    );
    return () => controller.abort();
  }, [sources, mode, filterKey, region, category, force]);

  const retry = useCallback(() => setForce((n) => n + 1), []);
  return { ...state, retry };
}

export interface SearchState {
  results: PageStation[];
  status: ListStatus;
  loadingMore: boolean;
  hasMore: boolean;
  /** The oldest cache time among the shown pages. */
  cachedAt?: number;
  loadMore(): void;
  retry(): void;
}

export interface SearchInput {
  mode: RadioMode;
  /** "search" needs a query; "category" searches with the chip's tag even without one. */
  panel: "search" | "category" | null;
  query: string;
  filters: DirectoryFilters;
  tag?: string;
  /** The directory's stations (domestic search filters these). */
  directory: readonly PageStation[];
}

const IDLE: Omit<SearchState, "loadMore" | "retry"> = {
  results: [],
  status: "done",
  loadingMore: false,
  hasMore: false,
};

function distinct(list: PageStation[]): PageStation[] {
  const seen = new Set<string>();
  return list.filter((station) => !seen.has(station.id) && !!seen.add(station.id));
}

export function useStationSearch(sources: RadioPageSources, input: SearchInput): SearchState {
  const { mode, panel, filters, tag, directory } = input;
  const query = input.query.trim().slice(0, MAX_QUERY);
  const filterKey = JSON.stringify({ ...filters, tag: panel === "category" ? tag : undefined });
  const [state, setState] = useState(IDLE);
  const [domesticShown, setDomesticShown] = useState(DOMESTIC_PAGE);
  const pages = useRef<{ offset: number; next: number | null; cached: number[] }>({
    offset: 0,
    next: null,
    cached: [],
  });
  const latest = useRef(0);
  const active = panel !== null && (panel === "category" || query !== "");

  const fetchPage = useCallback(
    (offset: number, force: boolean, append: boolean) => {
      const request = ++latest.current;
      const base = JSON.parse(filterKey) as DirectoryFilters;
      const searchFilters = { ...base, ...(query ? { query } : {}) };
      setState((old) => ({ ...old, status: "loading", loadingMore: append }));
      sources.searchStations(searchFilters, offset, { force }).then(
        (page) => {
          if (request !== latest.current) return;
          const cached = append ? pages.current.cached : [];
          if (page.cachedAt !== undefined) cached.push(page.cachedAt);
          pages.current = { offset, next: page.nextOffset, cached };
          setState((old) => ({
            results: distinct(append ? [...old.results, ...page.data] : page.data),
            status: page.refreshFailed ? "error" : "done",
            loadingMore: false,
            hasMore: page.nextOffset !== null,
            cachedAt: cached.length ? Math.min(...cached) : undefined,
          }));
        },
        () => request === latest.current && setState((old) => ({ ...old, status: "error", loadingMore: false })),
      );
    },
    [sources, filterKey, query],
  );

  useEffect(() => {
    setDomesticShown(DOMESTIC_PAGE);
    if (mode !== "international" || !active) {
      latest.current += 1;
      setState(IDLE);
      return;
    }
    const timer = setTimeout(() => fetchPage(0, false, false), query ? SEARCH_DEBOUNCE_MS : 0);
    return () => clearTimeout(timer);
  }, [mode, active, query, fetchPage]);

  if (mode === "domestic") {
    const all = active ? sources.filterDomesticStations(directory, "", query) : [];
    return {
      results: all.slice(0, domesticShown),
      status: "done",
      loadingMore: false,
      hasMore: all.length > domesticShown,
      loadMore: () => setDomesticShown((n) => n + DOMESTIC_PAGE),
      retry: () => undefined,
    };
  }
  return {
    ...state,
    loadMore: () => {
      if (pages.current.next !== null && !state.loadingMore) fetchPage(pages.current.next, false, true);
    },
    retry: () => fetchPage(pages.current.offset, true, pages.current.offset > 0),
  };
}
