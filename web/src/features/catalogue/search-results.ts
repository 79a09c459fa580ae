// The search page's results: per type and plugin the pages loaded so far, with
// answers to an older keyword dropped and up to three empty pages skipped
// automatically before the list is shown empty.
import { LoadStatus } from "@/shared/music/records";

export type SearchType = "music" | "album" | "artist" | "sheet";
export const SEARCH_TYPES: readonly SearchType[] = ["music", "album", "artist", "sheet"];
export const MAX_AUTO_PAGES = 3;

export interface SearchResult {
  query: string;
  page: number;
  isEnd: boolean;
  status: LoadStatus;
  data: unknown[];
  errorMessage?: string;
}

export interface SearchAnswer {
  isEnd?: boolean;
  data?: unknown[];
}

/** One page of a search; `signal` aborts when a newer search or keyword supersedes it. */
export type SearchCall = (
  hash: string,
  query: string,
  page: number,
  type: SearchType,
  signal: AbortSignal,
) => Promise<SearchAnswer>;

type Key = `${SearchType}\0${string}`;
const keyOf = (type: SearchType, hash: string): Key => `${type}\0${hash}`;

export class SearchResults {
  private results = new Map<Key, SearchResult>();
  private searchNumber = 0;
  /** The running page per type and plugin, cancelled when superseded. */
  private running = new Map<Key, AbortController>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly call: SearchCall,
    private readonly log: (message: string, error: unknown) => void = (message, error) => console.warn(message, error),
  ) {}

  /** Every result; a new map after each change. */
  get snapshot(): ReadonlyMap<string, SearchResult> {
    return this.results;
  }

  get(type: SearchType, hash: string): SearchResult | undefined {
    return this.results.get(keyOf(type, hash));
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Forgets every result (a new keyword arrived). */
  clear(): void {
    for (const controller of this.running.values()) controller.abort();
    this.running = new Map();
    this.results = new Map();
    this.emit();
  }

  /** Whether the stored result already answers this keyword. */
  has(type: SearchType, hash: string, query: string): boolean {
    const found = this.get(type, hash);
    return !!found && found.query === query;
  }

  async search(query: string, type: SearchType, hash: string | undefined): Promise<void> {
    if (!query.trim() || !hash) return;
    const mine = ++this.searchNumber;
    this.set(type, hash, { query, page: 1, isEnd: false, status: LoadStatus.Pending, data: [] });
    const found = await this.runPage(query, type, hash, 1);
    if (mine === this.searchNumber && found === 0) await this.advance(query, type, hash);
  }

  async loadMore(type: SearchType, hash: string): Promise<void> {
    const current = this.get(type, hash);
    if (!current || current.isEnd || current.status === LoadStatus.Pending) return;
    this.set(type, hash, { ...current, status: LoadStatus.Pending });
    const found = await this.runPage(current.query, type, hash, current.page + 1);
    if (found === 0) await this.advance(current.query, type, hash);
  }

  /** Up to three more pages while the answers are empty and not at the end. */
  private async advance(query: string, type: SearchType, hash: string): Promise<void> {
    for (let step = 0; step < MAX_AUTO_PAGES; step++) {
      const current = this.get(type, hash);
      if (!current || current.isEnd || current.query !== query || current.status !== LoadStatus.Done) return;
      this.set(type, hash, { ...current, status: LoadStatus.Pending });
      const found = await this.runPage(query, type, hash, current.page + 1);
      if (found !== 0) return;
    }
  }

  /** Runs one page; answers the number of entries it brought, or null when dropped or failed. */
  private async runPage(query: string, type: SearchType, hash: string, page: number): Promise<number | null> {
    const key = keyOf(type, hash);
    this.running.get(key)?.abort();
    const controller = new AbortController();
    this.running.set(key, controller);
    try {
      const answer = await this.call(hash, query, page, type, controller.signal);
      if (controller.signal.aborted) return null;
      const current = this.get(type, hash);
      if (!current || current.query !== query) return null;
      const data = Array.isArray(answer?.data) ? answer.data : [];
      this.set(type, hash, {
        query,
        page,
        isEnd: answer?.isEnd ?? true,
        status: LoadStatus.Done,
        data: page === 1 ? data : [...current.data, ...data],
      });
      return data.length;
    } catch (error) {
      if (controller.signal.aborted) return null;
      this.log(`[useSearch] search failed: ${hash} / ${type} / page ${page}`, error);
      const current = this.get(type, hash);
      if (!current || current.query !== query) return null;
      const message = error instanceof Error && error.message.startsWith("汽水") ? error.message : undefined;
      this.set(type, hash, { ...current, status: LoadStatus.Error, errorMessage: message });
      return null;
    } finally {
      if (this.running.get(key) === controller) this.running.delete(key);
    }
  }

  private set(type: SearchType, hash: string, result: SearchResult): void {
    this.results = new Map(this.results).set(keyOf(type, hash), result);
    this.emit();
  }

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}
