// Rendering a page or widget under jsdom with the real text resource: the
// texts are loaded once, each render gets a fresh host that is unmounted and
// removed after the test (or when the same test renders again).
import { afterEach, beforeAll } from "vitest";
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { providePageClients } from "@/shared/testing/page-clients";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Registers the hooks; call once at the top of a test file. */
export function usePageHarness(): { render(node: ReactNode): Promise<HTMLElement> } {
  let root: Root | null = null;
  let host: HTMLElement | null = null;
  beforeAll(providePageClients);
  const unmount = () => {
    act(() => root?.unmount());
    root = null;
    host?.remove();
    host = null;
  };
  afterEach(unmount);
  return {
    async render(node) {
      unmount();
      host = document.createElement("div");
      document.body.append(host);
      root = createRoot(host);
      await act(async () => root!.render(node));
      return host;
    },
  };
}

/** Lets the page's tasks run (under act) until `check` passes; throws its last failure after about 3 s. */
export async function eventually(check: () => void): Promise<void> {
  for (let i = 0; ; i++) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    try {
      return check();
    } catch (error) {
      if (i >= 300) throw error;
    }
  }
}
