// The pages and dialogs that no first screen shows: each comes with its own
// script, so the page's start parses and runs only what the shell draws.
// Once the window has started they are all fetched in the background, so a
// page or dialog opened later shows at once, as if it had always been there.
import { createElement, lazy, useState, type ComponentType } from "react";

type Load = () => Promise<unknown>;
const loads: Load[] = [];

/** `load` joins the parts fetched after start; answers it unchanged. */
export function laterPart<T>(load: () => Promise<T>): () => Promise<T> {
  loads.push(load);
  return load;
}

/**
 * A component rendered from its own script. Before the script has come it
 * suspends (a Suspense boundary shows what stands in for it); once it has,
 * it renders at once: a dialog opened from another does not leave a frame
 * without either. Each mount keeps the way it started with, so one that
 * mounted before the script came is not mounted again after.
 */
export function laterComponent<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  const part = laterPart(async () => (loaded ??= await load()));
  const Suspending = lazy(async () => ({ default: await part() }));
  return function LaterComponent(props: P) {
    const [Component] = useState<ComponentType<P>>(() => loaded ?? Suspending);
    return createElement(Component, props);
  };
}

/** Fetches every later part; one that fails is only logged (showing it reports the failure again). */
export function preloadLaterParts(): void {
  for (const load of loads) load().catch((error: unknown) => console.warn("[start] a later part did not load:", error));
}
