// Entry module of the "minimode" window: composes the service layer, then
// starts the mini player.
import "@/shared/styles/tokens.css";
import "@/shared/styles/transparent-window.css";
import { composeServiceLayer } from "@/app/service-layer";
import { MinimodeApp } from "@/features/minimode";
import { bootstrapAuxiliary } from "@/shared/sync/auxiliary";
import { mountApp } from "@/shared/ui/mount-app";

composeServiceLayer();
document.body.dataset.window = "minimode";
bootstrapAuxiliary()
  .then(() => mountApp(<MinimodeApp />))
  .catch((error: unknown) => console.error("[MinimodeWindow Bootstrap Failed]", error));
