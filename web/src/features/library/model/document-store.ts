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
}
