// Entry module of the "lyric" window: composes the service layer, then starts
// the desktop lyric.
import "@/shared/styles/tokens.css";
import "@/shared/styles/transparent-window.css";
import { composeServiceLayer } from "@/app/service-layer";
import { LyricWindowApp } from "@/features/lyrics";
import { bootstrapAuxiliary } from "@/shared/sync/auxiliary";
import { mountApp } from "@/shared/ui/mount-app";

composeServiceLayer();
document.body.dataset.window = "lyric";
bootstrapAuxiliary()
  .then(() => mountApp(<LyricWindowApp />))
  .catch((error: unknown) => console.error("[LyricWindow Bootstrap Failed]", error));
