// Small values as JSON text in the page's local storage (shared by all
// windows), under the keys of local-keys.ts.
import type { LocalJsonStore } from "./local-keys";

function storage(): Storage | undefined {
  try {
    return typeof localStorage !== "undefined" ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

export const LocalJsonStorage: LocalJsonStore = {
  /** The parsed value, or null when none is stored or its text is no JSON. */
  get(key) {
    try {
      const text = storage()?.getItem(key);
      if (text === null || text === undefined) return null;
      return JSON.parse(text) as unknown;
    } catch {
      return null;
    }
  },

  /** Storage errors (a full quota) reach the caller. */
  set(key, value) {
    const store = storage();
    if (!store) throw new Error("local storage is not available");
    store.setItem(key, JSON.stringify(value));
  },

  remove(key) {
    storage()?.removeItem(key);
  },
};
