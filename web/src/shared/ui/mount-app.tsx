// Renders a window's interface into the entry page's "root" element, the one
// the boot guard watches.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

export function mountApp(app: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(<StrictMode>{app}</StrictMode>);
}
