// The application's wiring of the service layer: the shared installers, then
// the features' installers in step order. Every entry module imports this
// first, so every module below may capture the service objects.
import { installBridges } from "@/shared/bootstrap";
import { laterInstallers } from "./later-installers";

installBridges(laterInstallers());
