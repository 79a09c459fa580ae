// Long lists in IndexedDB: database "QirvoPlayerKV", object store "kv". All
// windows share it (one origin) and none is told of another's writes.
const DB_NAME = "QirvoPlayerKV";
const DB_VERSION = 1;
const STORE = "kv";

let openPromise: Promise<IDBDatabase> | null = null;

function openDatabase(): Promise<IDBDatabase> {
  if (openPromise) return openPromise;
  const attempt = new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DB_NAME, DB_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  openPromise = attempt;
  attempt.catch(() => {
    if (openPromise === attempt) openPromise = null;
  });
  return attempt;
}

function completion(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error);
    tx.onerror = () => {
      // onabort follows and carries the transaction's error
    };
  });
}

export const KvStore = {
  async get<T = unknown>(key: IDBValidKey): Promise<T | undefined> {
    const db = await openDatabase();
    return new Promise<T | undefined>((resolve, reject) => {
      const request = db.transaction(STORE, "readonly").objectStore(STORE).get(key);
      request.onsuccess = () => resolve(request.result as T | undefined);
      request.onerror = () => reject(request.error);
    });
  },

  async set(key: IDBValidKey, value: unknown): Promise<void> {
    const db = await openDatabase();
    const tx = db.transaction(STORE, "readwrite");
    const done = completion(tx);
    tx.objectStore(STORE).put(value, key);
    return done;
  },

  /** Every put and delete in one transaction: all land or none do. */
  async setMany(
    entries: ReadonlyArray<readonly [IDBValidKey, unknown]>,
    keysToDelete: readonly IDBValidKey[] = [],
  ): Promise<void> {
    const db = await openDatabase();
    const tx = db.transaction(STORE, "readwrite");
    const done = completion(tx);
    const store = tx.objectStore(STORE);
    try {
      for (const [key, value] of entries) store.put(value, key);
      for (const key of keysToDelete) store.delete(key);
    } catch (error) {
      done.catch(() => undefined);
      try {
        tx.abort();
      } catch {
        // already finished
      }
      throw error;
    }
    return done;
  },

  async remove(key: IDBValidKey): Promise<void> {
    const db = await openDatabase();
    const tx = db.transaction(STORE, "readwrite");
    const done = completion(tx);
    tx.objectStore(STORE).delete(key);
    return done;
  },
};
