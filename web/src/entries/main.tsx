// Entry module of the "main" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import { provideMainServices } from "@/app/main-services";
import { mountApp } from "@/shared/ui/mount-app";

provideMainServices();
mountApp(<div data-window="main">QirvoPlayer</div>);
