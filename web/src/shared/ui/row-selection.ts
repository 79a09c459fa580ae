// The selected rows of a song table. Ctrl+A over 100,000 rows must not build
// a set of 100,000 keys: "every row of this key list except a few" is one
// object whatever the list's length, and a click after it changes only the
// few. Any other selection is the set of its row keys (see `songRowKey`).
import { memoByIdentity } from "../memo";

export type RowSelection =
  | { readonly all: false; readonly keys: ReadonlySet<string> }
  | {
      readonly all: true;
      /** The table's row keys when every row was selected (lists are replaced, never changed in place). */
      readonly rows: readonly string[];
      /** Rows of `rows` taken out of the selection since. */
      readonly except: ReadonlySet<string>;
    };

export const NO_ROWS: RowSelection = { all: false, keys: new Set() };

export const selectKeys = (keys: Iterable<string>): RowSelection => ({ all: false, keys: new Set(keys) });

export const selectAll = (rows: readonly string[]): RowSelection => ({ all: true, rows, except: new Set() });

// Only asked for when the table's rows have changed since Ctrl+A (a drag
// sort, a song added): once per list, which that change has built anyway.
const keySetOf = memoByIdentity((rows: readonly string[]) => new Set(rows));

/** Whether the row `key` of the table whose row keys are `rows` is selected. */
export function isSelected(selection: RowSelection, key: string, rows: readonly string[]): boolean {
  if (!selection.all) return selection.keys.has(key);
  if (selection.except.has(key)) return false;
  return selection.rows === rows || keySetOf(selection.rows).has(key);
}

/** The number of selected rows. */
export function selectionSize(selection: RowSelection): number {
  return selection.all ? selection.rows.length - selection.except.size : selection.keys.size;
}

/** The selected keys among `rows`, in their order. */
export function selectedKeys(selection: RowSelection, rows: readonly string[]): string[] {
  return rows.filter((key) => isSelected(selection, key, rows));
}

// An "all except" selection over `rows` (the table's current keys), the same
// rows selected: its exclusions are then always rows of the table.
function over(selection: RowSelection & { all: true }, rows: readonly string[]): Set<string> {
  if (selection.rows === rows) return new Set(selection.except);
  return new Set(rows.filter((key) => !isSelected(selection, key, rows)));
}

/** `selection` with `key` (a row of `rows`) added or taken out. */
export function toggleKey(selection: RowSelection, key: string, rows: readonly string[]): RowSelection {
  if (!selection.all) {
    const keys = new Set(selection.keys);
    if (keys.has(key)) keys.delete(key);
    else keys.add(key);
    return { all: false, keys };
  }
  const except = over(selection, rows);
  if (except.has(key)) except.delete(key);
  else except.add(key);
  return { all: true, rows, except };
}

/** `selection` with the rows `added` (rows of `rows`) in it. */
export function addKeys(selection: RowSelection, added: readonly string[], rows: readonly string[]): RowSelection {
  if (!selection.all) return { all: false, keys: new Set([...selection.keys, ...added]) };
  const except = over(selection, rows);
  for (const key of added) except.delete(key);
  return { all: true, rows, except };
}
