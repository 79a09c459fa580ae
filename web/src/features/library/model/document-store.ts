/**
 * What the library stores need of a JSON document kept on disk: the service
 * layer's `JsonFileStore` has this shape (load once, change in place, debounced
 * save). Tests and the benchmark hand in a store over a temporary folder.
 */
export interface DocumentStore<T> {
  load(): Promise<T>;
  get(): T;
  readonly isLoaded: boolean;
  scheduleSave(delay?: number): void;
  /** Whether a write of the document is running now. */
  readonly writing: boolean;
  /** Resolves once no write of the document runs. */
  writesSettled(): Promise<void>;
  /** Writes the document as it is now; resolves once it is on disk, rejects when it is not. */
  saveNow(): Promise<void>;
}
