// Starting the exploration over when the page's inputs change.
import { useEffect, useRef } from "react";

/** Runs `restart` (as it was at the last render) when `key` changes; not on the first render. */
export function useRestartOn(key: string, restart: () => void): void {
  const latest = useRef(restart);
  latest.current = restart;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    latest.current();
  }, [key]);
}
