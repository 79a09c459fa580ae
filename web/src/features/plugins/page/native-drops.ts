// The files of a drop from another program (a file manager): the web view
// shows such a drop to the page without its files, so the shell sends their
// paths as "native-file-drop" while the drag enters the window, ahead of the
// page's own drop event.
import { useEffect, useRef } from "react";
import { subscribeEvent } from "@/shared/infra/bridge";

export const NATIVE_FILE_DROP_EVENT = "native-file-drop";
/** How long a drop waits for the shell's paths that have not arrived yet. */
const LATE_PATHS_MS = 2_000;

/** The local paths of a "native-file-drop" payload, or none. */
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

/**
 * While mounted, follows the shell's drops; `take()` answers the paths of
 * the drag being dropped (waiting briefly for them when they are late) and
 * forgets them, so that no later drop reuses them.
 */
export function useNativeFileDrops(waitMs = LATE_PATHS_MS): { take(): Promise<string[]> } {
  const latest = useRef<string[] | null>(null);
  const waiting = useRef<((paths: string[]) => void) | null>(null);
  useEffect(
    () =>
      subscribeEvent(NATIVE_FILE_DROP_EVENT, (payload) => {
        const paths = droppedPaths(payload);
        if (waiting.current) waiting.current(paths);
        else latest.current = paths;
      }),
    [],
  );
  const take = useRef(async (): Promise<string[]> => {
    const known = latest.current;
    latest.current = null;
    if (known) return known;
    return new Promise<string[]>((resolve) => {
      const done = (paths: string[]) => {
        clearTimeout(timer);
        waiting.current = null;
        resolve(paths);
      };
      const timer = setTimeout(() => done([]), waitMs);
      waiting.current = done;
    });
  });
  return { take: take.current };
}
