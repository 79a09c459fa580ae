// Small values as JSON text in the page's local storage (shared by all windows).

function storage(): Storage | undefined {
  try {
    return typeof localStorage !== "undefined" ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

export const LocalJsonStorage = {
  get<T = unknown>(key: string): T | null {
    try {
      const text = storage()?.getItem(key);
      if (text === null || text === undefined) return null;
      return JSON.parse(text) as T;
    } catch {
      return null;
    }
  },

  /** Storage errors (a full quota) reach the caller. */
  set(key: string, value: unknown): void {
    const store = storage();
    if (!store) throw new Error("local storage is not available");
    store.setItem(key, JSON.stringify(value));
  },

  remove(key: string): void {
    storage()?.removeItem(key);
  },
};
