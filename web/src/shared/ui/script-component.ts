// A component whose code comes in a script of its own.
import { createElement, lazy, useEffect, useState, type ComponentType } from "react";

export interface ScriptComponent<P extends object> {
  /** Renders the component; suspends (a Suspense boundary stands in) until its script has come. */
  Component: ComponentType<P>;
  /**
   * The component once its script has come, else null: the caller shows its
   * own stand-in, and renders again when the script comes (fetched from the
   * first call with `wanted` on, after that commit). Unlike a suspending
   * component, the component shows in the commit the script came in; React
   * holds a boundary's content back for a while after its fallback showed.
   */
  useLoaded(wanted?: boolean): ComponentType<P> | null;
  /** Fetches the script (once it has come, answers at once). */
  fetch(): Promise<ComponentType<P>>;
}

/**
 * A component rendered from its own script. Before the script has come it
 * suspends; once it has, it renders at once: nothing shows a frame without
 * it. Each mount keeps the way it started with, so one that mounted before
 * the script came is not mounted again after.
 */
export function componentFromScript<P extends object>(load: () => Promise<ComponentType<P>>): ScriptComponent<P> {
  let loaded: ComponentType<P> | null = null;
  const fetch = async () => (loaded ??= await load());
  const Suspending = lazy(async () => ({ default: await fetch() }));
  return {
    fetch,
    Component: function FromScript(props: P) {
      const [Component] = useState<ComponentType<P>>(() => loaded ?? Suspending);
      return createElement(Component, props);
    },
    useLoaded(wanted = true) {
      const [, arrived] = useState(false);
      const ready = loaded;
      useEffect(() => {
        if (ready || !wanted) return;
        let live = true;
        fetch().then(
          () => live && arrived(true),
          (error: unknown) => console.warn("[script] a component's script did not load:", error),
        );
        return () => {
          live = false;
        };
      }, [ready, wanted]);
      return ready;
    },
  };
}
