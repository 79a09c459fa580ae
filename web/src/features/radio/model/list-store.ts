// One stored station list (favourites or history of one platform): read once
// from the window's key-value store, cleaned, mirrored in an atom, and changed
// only through a queue so that two fast changes never overwrite each other.
import { atom, getDefaultStore, type PrimitiveAtom } from "jotai";
import { normalizeRadioStations, type RadioPlatform, type RadioStation } from "./station";

/** The key-value store the radio lists live in (the window's IndexedDB store). */
export interface RadioKv {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  /** Every put and delete in one transaction: all land or none do. */
  setMany(entries: ReadonlyArray<readonly [string, unknown]>, keysToDelete?: readonly string[]): Promise<void>;
  remove(key: string): Promise<void>;
}

export type JotaiStore = ReturnType<typeof getDefaultStore>;

export interface RadioListStore {
  readonly key: string;
  readonly platform: RadioPlatform;
  readonly listAtom: PrimitiveAtom<RadioStation[]>;
  /** Reads the list once; a failed read is forgotten (and thrown) so the next call tries again. */
  load(): Promise<RadioStation[]>;
  /** The list as loaded so far (empty before the first load). */
  current(): RadioStation[];
  /**
   * Runs `change` on the current list after every earlier update; a different
   * list that it returns is written under the key, then published.
   */
  update(change: (list: RadioStation[]) => RadioStation[] | Promise<RadioStation[]>): Promise<void>;
}

export function createRadioListStore(options: {
  key: string;
  platform: RadioPlatform;
  kv: RadioKv;
  read?: () => Promise<unknown>;
  limit?: number;
  store?: JotaiStore;
}): RadioListStore {
  const { key, platform, kv, limit } = options;
  const store = options.store ?? getDefaultStore();
  const read = options.read ?? (() => kv.get(key));
  const listAtom = atom<RadioStation[]>([]);
  let loading: Promise<RadioStation[]> | null = null;
  let queue: Promise<unknown> = Promise.resolve();

  const load = (): Promise<RadioStation[]> => {
    if (!loading) {
      const attempt = read().then((value) => {
        const list = normalizeRadioStations(value, platform, limit);
        store.set(listAtom, list);
        return list;
      });
      loading = attempt;
      attempt.catch(() => {
        if (loading === attempt) loading = null;
      });
    }
    return loading;
  };

  const update: RadioListStore["update"] = (change) => {
    const run = async () => {
      await load();
      const before = store.get(listAtom);
      const after = await change(before);
      if (after === before) return;
      await kv.set(key, after);
      store.set(listAtom, after);
    };
    const result = queue.then(run);
    queue = result.catch(() => undefined);
    return result;
  };

  return { key, platform, listAtom, load, current: () => store.get(listAtom), update };
}
