// The paged song list of a detail page (chart, sheet, album, artist tab): one
// request at a time, page 1 replaces, later pages append, answers for an item
// no longer shown are dropped.
import { LoadStatus } from "@/shared/music/records";

export interface PagedAnswer<T> {
  isEnd?: boolean;
  items: T[];
  header?: Record<string, unknown> | null;
}

export interface PagedState<T> {
  key: string;
  header: Record<string, unknown>;
  items: T[];
  status: LoadStatus;
  isEnd: boolean;
  page: number;
}

export class PagedLoader<T> {
  private state: PagedState<T>;
  private running = false;
  private controller: AbortController | undefined;
  private readonly listeners = new Set<() => void>();

  constructor(
    private fetchPage: (page: number, signal: AbortSignal) => Promise<PagedAnswer<T>>,
    key = "",
    header: Record<string, unknown> = {},
  ) {
    this.state = { key, header, items: [], status: LoadStatus.Idle, isEnd: false, page: 0 };
  }

  get snapshot(): PagedState<T> {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Shows another item: cancels the running request, clears the list and asks for its first page. */
  open(
    key: string,
    header: Record<string, unknown>,
    fetchPage: (page: number, signal: AbortSignal) => Promise<PagedAnswer<T>>,
  ): Promise<void> {
    this.controller?.abort();
    this.controller = undefined;
    this.fetchPage = fetchPage;
    this.running = false;
    this.set({ key, header, items: [], status: LoadStatus.Idle, isEnd: false, page: 0 });
    return this.request(1);
  }

  loadMore(): Promise<void> {
    if (this.state.isEnd) return Promise.resolve();
    return this.request(this.state.page + 1);
  }

  retry(): Promise<void> {
    return this.request(this.state.items.length === 0 && this.state.page <= 1 ? 1 : this.state.page + 1);
  }

  private async request(page: number): Promise<void> {
    if (this.running) return;
    this.running = true;
    const key = this.state.key;
    const controller = new AbortController();
    this.controller = controller;
    this.set({ ...this.state, status: LoadStatus.Pending });
    try {
      const answer = await this.fetchPage(page, controller.signal);
      if (key !== this.state.key) return;
      const items = Array.isArray(answer?.items) ? answer.items : [];
      this.set({
        ...this.state,
        header: answer?.header ? { ...this.state.header, ...answer.header } : this.state.header,
        items: page === 1 ? items : [...this.state.items, ...items],
        isEnd: answer?.isEnd ?? true,
        page,
        status: LoadStatus.Done,
      });
    } catch {
      if (key === this.state.key) this.set({ ...this.state, status: LoadStatus.Error });
    } finally {
      if (key === this.state.key) this.running = false;
      if (this.controller === controller) this.controller = undefined;
    }
  }

  private set(next: PagedState<T>): void {
    this.state = next;
    for (const listener of this.listeners) listener();
  }
}
