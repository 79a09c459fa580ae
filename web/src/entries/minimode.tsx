// Entry module of the "minimode" window. The service layer comes first: every
// module below may capture its objects.
import "@/app/bootstrap";
import { mountApp } from "@/shared/ui/mount-app";

mountApp(<div data-window="minimode">Qirvo Mini</div>);
