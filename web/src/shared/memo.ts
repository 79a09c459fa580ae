/**
 * `derive` kept per object, by identity, for as long as the object lives.
 * For values derived from records and lists that are replaced, never changed
 * in place (song records, a library's item list): a page that meets the same
 * object again derives nothing anew.
 */
export function memoByIdentity<K extends object, R>(derive: (key: K) => R): (key: K) => R {
  const kept = new WeakMap<K, R>();
  return (key) => {
    if (kept.has(key)) return kept.get(key) as R;
    const value = derive(key);
    kept.set(key, value);
    return value;
  };
}
