// Every window's service layer, composed in one place: the library stores the
// service objects forward to, the service objects in their fixed order (the
// service layer's own, then the features'), and the page's clients over them.
// Each window's entry runs this first.
import { createLibraryStores } from "@/features/library";
import { installBridges, provideServiceClients } from "@/shared/bootstrap";
import { laterInstallers } from "./later-installers";

export function composeServiceLayer(): void {
  installBridges(laterInstallers(createLibraryStores()));
  provideServiceClients();
}
