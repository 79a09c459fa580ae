// The one hash router of the main window, reachable from code outside
// components (window commands, menus).
import { createAppRouter } from "./router";

let router: ReturnType<typeof createAppRouter> | null = null;

export function appRouter(): ReturnType<typeof createAppRouter> {
  router ??= createAppRouter();
  return router;
}

export function navigateTo(path: string): void {
  void appRouter().navigate(path);
}
