// Entry module of the "main" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import "@/shared/styles/tokens.css";
import "@/shared/styles/base.css";
import "@/shared/ui/ui-kit.css";
import "@/app/shell/shell.css";
import "@/features/player/bar/player-bar.css";
import { startMainWindow } from "@/app/main-window";

void startMainWindow();
