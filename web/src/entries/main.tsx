// Entry module of the "main" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import { startMainWindowServices } from "@/app/main-window-start";
import { mountApp } from "@/shared/ui/mount-app";

mountApp(<div data-window="main">QirvoPlayer</div>);
startMainWindowServices().catch((error: unknown) => console.error("[MainWindow] start-up failed:", error));
