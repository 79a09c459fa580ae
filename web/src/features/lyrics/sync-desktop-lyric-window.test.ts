import { describe, expect, it } from "vitest";
import type { AppConfigService, ConfigListener } from "@/shared/config/app-config-service";
import { ConfigClient } from "@/shared/config/config-client";
import { copyDefaultAppConfig, type AppConfig } from "@/shared/config/default-app-config";
import { syncDesktopLyricWindow } from "./sync-desktop-lyric-window";

function memoryService(stored: AppConfig = {}) {
  const listeners = new Set<ConfigListener>();
  const service: AppConfigService = {
    syncConfig: async () => ({ ...copyDefaultAppConfig(), ...stored }),
    setConfig: (patch) => listeners.forEach((l) => l(patch, "renderer")),
    reset: () => listeners.forEach((l) => l(copyDefaultAppConfig(), "renderer")),
    onConfigUpdate: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  } as AppConfigService;
  return service;
}

async function started(stored?: AppConfig) {
  const service = memoryService(stored);
  const client = new ConfigClient(service);
  await client.setup();
  const sent: unknown[] = [];
  syncDesktopLyricWindow(client, (state) => sent.push(state));
  return { client, service, sent };
}

describe("syncDesktopLyricWindow", () => {
  it("sends the defaults at start without a settings file", async () => {
    const { sent } = await started();
    expect(sent).toEqual([{ enabled: false, alwaysOnTop: true, locked: false }]);
  });

  it("reads a stored null as the default", async () => {
    const { sent } = await started({ "lyric.alwaysOnTop": null, "lyric.enableDesktopLyric": true });
    expect(sent).toEqual([{ enabled: true, alwaysOnTop: true, locked: false }]);
  });

  it("sends the whole record once per real change, nothing for other keys", async () => {
    const { service, sent } = await started();
    service.setConfig({ "lyric.fontColor": "#000000" });
    service.setConfig({ "lyric.enableDesktopLyric": false, "lyric.lockLyric": true });
    service.setConfig({ "lyric.lockLyric": true });
    service.setConfig({ "lyric.alwaysOnTop": null });
    expect(sent.slice(1)).toEqual([
      { enabled: false, alwaysOnTop: true, locked: true },
      { enabled: false, alwaysOnTop: false, locked: true },
    ]);
  });

  it("sends after a settings reset when a value differs from the held record", async () => {
    const { client, sent } = await started({ "lyric.lockLyric": true });
    client.reset();
    expect(sent).toEqual([
      { enabled: false, alwaysOnTop: true, locked: true },
      { enabled: false, alwaysOnTop: true, locked: false },
    ]);
  });
});
