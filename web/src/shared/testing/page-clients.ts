// The page's clients as a composed window has them, over whatever service
// objects are installed, with the real UI texts loaded: for tests and harness
// pages that render the interface without a window's composition.
import { provideServiceClients } from "../bootstrap";
import { I18nClient, createI18nService, i18nClient } from "../i18n/i18n-service";
import { providePageService } from "../services";

export async function providePageClients(): Promise<void> {
  provideServiceClients();
  const texts = createI18nService();
  providePageService("i18n", new I18nClient(() => texts));
  await i18nClient().setup();
}
