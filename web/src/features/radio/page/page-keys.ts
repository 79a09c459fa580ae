// The page's keys: Escape closes what floats open or leaves the page; single
// keys act on the page unless a control has the focus.
import { useEffect, useRef } from "react";

const TEXT_FIELDS = "input, textarea, select, [contenteditable='true']";
const CONTROLS = `${TEXT_FIELDS}, button, a[href], [role='button']`;

/** Whether a key in `target` belongs to it: text fields for Escape, any control for the others. */
function ownsKey(target: EventTarget | null, selector: string): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || !!target.closest(selector));
}

export interface PageKeys {
  /** Closes the open panel; null when none is open. */
  closePanel: (() => void) | null;
  /** Closes the open drawer; null when none is open. */
  closeDrawer: (() => void) | null;
  leave: () => void;
  /** The page's actions by key (single letters in lower case). */
  actions: Record<string, () => void>;
}

function onPageKey(event: KeyboardEvent, keys: PageKeys): void {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing || event.keyCode === 229) return;
  if (event.key === "Escape") {
    if (keys.closePanel) keys.closePanel();
    // Focus given back to a button after closing a panel must not swallow
    // the next Escape, which leaves the page.
    else if (ownsKey(event.target, TEXT_FIELDS)) return;
    else if (keys.closeDrawer) keys.closeDrawer();
    else keys.leave();
    event.preventDefault();
    return;
  }
  if (ownsKey(event.target, CONTROLS)) return;
  const action = keys.actions[event.key.length === 1 ? event.key.toLowerCase() : event.key];
  if (!action) return;
  event.preventDefault();
  action();
}

/** The window's keys for the page, as `keys` were at the last render. */
export function usePageKeys(keys: PageKeys): void {
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => onPageKey(event, latest.current);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
