// Entry module of the "minimode" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import "@/shared/styles/tokens.css";
import "@/shared/styles/transparent-window.css";
import { MinimodeApp } from "@/features/minimode/minimode-app";
import { bootstrapAuxiliary } from "@/shared/sync/auxiliary";
import { mountApp } from "@/shared/ui/mount-app";

document.body.dataset.window = "minimode";
bootstrapAuxiliary()
  .then(() => mountApp(<MinimodeApp />))
  .catch((error: unknown) => console.error("[MinimodeWindow Bootstrap Failed]", error));
