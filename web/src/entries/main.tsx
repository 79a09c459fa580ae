// Entry module of the "main" window: composes the service layer, then runs
// the window's start-up.
import "@/shared/styles/tokens.css";
import "@/shared/styles/base.css";
import { composeServiceLayer } from "@/app/service-layer";
import { startMainWindow } from "@/app/main-window";

composeServiceLayer();
void startMainWindow();
