// Entry module of the "lyric" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import "@/shared/styles/tokens.css";
import "@/shared/styles/transparent-window.css";
import { LyricWindowApp } from "@/features/lyrics/desktop/lyric-window-app";
import { bootstrapAuxiliary } from "@/shared/sync/auxiliary";
import { mountApp } from "@/shared/ui/mount-app";

document.body.dataset.window = "lyric";
bootstrapAuxiliary()
  .then(() => mountApp(<LyricWindowApp />))
  .catch((error: unknown) => console.error("[LyricWindow Bootstrap Failed]", error));
