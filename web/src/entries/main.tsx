// Entry module of the "main" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import { provideMainWindowServices } from "@/app/main-window-services";
import { mountApp } from "@/shared/ui/mount-app";

provideMainWindowServices();
mountApp(<div data-window="main">QirvoPlayer</div>);
