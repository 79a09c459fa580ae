// Every window's service layer, composed in one place: the library stores the
// service objects forward to, the service objects in their fixed order (the
// service layer's own, then the features'), and the page's services over them.
// Each window's entry runs this first.
import { createLibraryStores } from "@/features/library";
import { installBridges, provideServiceClients } from "@/shared/bootstrap";
import { getService, providePageService } from "@/shared/services";
import { laterInstallers } from "./later-installers";

/**
 * The features' service objects that the page's code uses as they are, under
 * their page keys; each only when this window installed it.
 */
function providePublishedServices(): void {
  const mediaMeta = getService("@infra/media-meta");
  if (mediaMeta) providePageService("media-meta", mediaMeta);
  const localMusic = getService("@infra/local-music");
  if (localMusic) providePageService("local-music", localMusic);
  const backup = getService("@infra/backup");
  if (backup) providePageService("backup", backup);
}

export function composeServiceLayer(): void {
  installBridges(laterInstallers(createLibraryStores()));
  provideServiceClients();
  providePublishedServices();
}
