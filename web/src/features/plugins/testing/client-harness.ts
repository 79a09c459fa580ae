// Injected into the desktop program's main window by the end-to-end suite:
// the shell's plugin client (its real manager, relay and probe), reached
// from WebDriver through `window.__pluginClientHarness`.
import { getService } from "@/shared/services";
import { createShellPluginClient } from "../service/plugin-client-service";
import { getDefaultStore } from "jotai";
import { sourceAvailabilityAtom } from "../client/plugin-client";

const client = createShellPluginClient(() => getService("@infra/plugin-manager"));

(window as unknown as Record<string, unknown>).__pluginClientHarness = {
  setup: () => client.setup(),
  plugins: () => client.getPlugins(),
  async check(hashes: string[]) {
    const counts = await client.checkPluginsAvailability(hashes);
    return { counts, availability: getDefaultStore().get(sourceAvailabilityAtom) };
  },
};
