// The pages and dialogs that no first screen shows: each comes with its own
// script, so the page's start parses and runs only what the shell draws.
// Once the window has started they are all fetched in the background, so a
// page or dialog opened later shows at once, as if it had always been there.
import type { ComponentType } from "react";
import { componentFromScript } from "@/shared/ui/script-component";

type Load = () => Promise<unknown>;
const loads: Load[] = [];

/** `load` joins the parts fetched after start; answers it unchanged. */
export function laterPart<T>(load: () => Promise<T>): () => Promise<T> {
  loads.push(load);
  return load;
}

/** A component rendered from its own script (see `componentFromScript`), fetched with the later parts. */
export function laterComponent<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const { Component, fetch } = componentFromScript(load);
  laterPart(fetch);
  return Component;
}

/** Fetches every later part; one that fails is only logged (showing it reports the failure again). */
export function preloadLaterParts(): void {
  for (const load of loads) load().catch((error: unknown) => console.warn("[start] a later part did not load:", error));
}
