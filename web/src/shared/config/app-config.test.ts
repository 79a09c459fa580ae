// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppConfigService } from "./app-config-service";
import { ConfigClient } from "./config-client";
import { defaultAppConfig, settingOf, type AppConfig } from "./default-app-config";
import { installFakeShell, removeFakeShell, settle, type FakeShell } from "../testing/fake-shell";

/** A host that keeps the stored object and broadcasts each patch, as the settings store does. */
function settingsHost(stored: AppConfig | null): FakeShell {
  const shell = installFakeShell();
  let file = stored;
  shell.commands.set("app_config_sync", () => file);
  shell.commands.set("app_config_set", async ({ config }) => {
    file = { ...(file ?? {}), ...(config as AppConfig) };
    await shell.emit("app-config-update", { patch: config, source: "ovane" });
  });
  shell.commands.set("app_config_reset", async () => {
    file = {};
    await shell.emit("app-config-update", { patch: {}, source: "ovane" });
  });
  return shell;
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("defaults and merge rules", () => {
  it("has the 41 defaults in their order", () => {
    const keys = Object.keys(defaultAppConfig);
    expect(keys).toHaveLength(41);
    expect(keys[0]).toBe("$schema-version");
    expect(keys[40]).toBe("network.proxy.password");
  });

  it.each([
    ["no stored file", null, {}],
    [
      "stored keys lay over the defaults",
      { "lyric.fontSize": 60, "download.path": "/m" },
      { "lyric.fontSize": 60, "download.path": "/m" },
    ],
    ["null is kept, not the default", { "lyric.fontColor": null }, { "lyric.fontColor": null }],
    ["a list replaces the default whole", { "normal.musicListHideColumns": [] }, { "normal.musicListHideColumns": [] }],
  ])("syncConfig: %s", async (_name, stored, overrides) => {
    settingsHost(stored as AppConfig | null);
    const service = createAppConfigService();
    const config = await service.syncConfig();
    expect(config).toEqual({ ...defaultAppConfig, ...overrides });
    expect(Object.keys(config).slice(0, 41)).toEqual(Object.keys(defaultAppConfig));
  });

  it("gives a copy of the defaults when the host fails or is absent", async () => {
    const shell = installFakeShell();
    shell.commands.set("app_config_sync", () => {
      throw "io";
    });
    const config = await createAppConfigService().syncConfig();
    expect(config).toEqual(defaultAppConfig);
    (config["normal.musicListHideColumns"] as string[]).push("x");
    expect(defaultAppConfig["normal.musicListHideColumns"]).toEqual(["duration"]);
    removeFakeShell();
    await expect(createAppConfigService().syncConfig()).resolves.toEqual(defaultAppConfig);
  });

  it("client merges: a patch key replaces objects whole, keys are never deleted", async () => {
    settingsHost({ "lyric.fontData": { family: "A", weight: 700 }, "download.path": "/m" });
    const service = createAppConfigService();
    const client = new ConfigClient(service);
    await client.setup();
    await settle();
    client.setSetting("lyric.fontData", { family: "B" });
    expect(client.getConfig()["lyric.fontData"]).toEqual({ family: "B" });
    expect(client.getConfig()["download.path"]).toBe("/m");
    service.setConfig({ "lyric.fontSize": null });
    expect(client.getConfig()["lyric.fontSize"]).toBeNull();
    expect(client.getConfig()["lyric.fontColor"]).toBe("#ffffff");
  });
});

describe("typed reads", () => {
  it.each<[string, AppConfig, unknown]>([
    ["a held value", { "lyric.fontSize": 60 }, 60],
    ["no value: the schema's default", {}, 48],
    ["a stored null: the schema's default", { "lyric.fontSize": null }, 48],
    ["a stored 0 stays", { "lyric.fontSize": 0 }, 0],
  ])("settingOf with %s", (_name, config, expected) => {
    expect(settingOf(config, "lyric.fontSize")).toBe(expected);
  });

  it("a key without a default reads as undefined; the client reads its own copy", async () => {
    expect(settingOf({}, "download.path")).toBeUndefined();
    settingsHost({ "download.path": "/m", "lyric.fontColor": null });
    const client = new ConfigClient(createAppConfigService());
    expect(client.getSetting("normal.musicListHideColumns")).toEqual(["duration"]);
    await client.setup();
    expect(client.getSetting("download.path")).toBe("/m");
    expect(client.getSetting("lyric.fontColor")).toBe("#ffffff");
  });
});

describe("change notices", () => {
  it("a page hears its own change at once as renderer and again from the host as ovane", async () => {
    settingsHost(null);
    const client = new ConfigClient(createAppConfigService());
    await client.setup();
    await settle();
    const seen: Array<[AppConfig, string]> = [];
    client.onConfigUpdated((patch, _config, source) => seen.push([patch, source]));
    client.setSetting("lyric.fontSize", 52);
    expect(seen).toEqual([[{ "lyric.fontSize": 52 }, "renderer"]]);
    await settle();
    expect(seen).toEqual([
      [{ "lyric.fontSize": 52 }, "renderer"],
      [{ "lyric.fontSize": 52 }, "ovane"],
    ]);
  });

  it("ignores an event without a patch and takes ovane for one without a source", async () => {
    const shell = settingsHost(null);
    const service = createAppConfigService();
    const seen: unknown[] = [];
    service.onConfigUpdate((patch, source) => seen.push([patch, source]));
    await settle();
    await shell.emit("app-config-update", { source: "ovane" });
    await shell.emit("app-config-update", null);
    await shell.emit("app-config-update", { patch: {} });
    await settle();
    expect(seen).toEqual([[{}, "ovane"]]);
  });

  it("a throwing listener or client callback is logged and the others still run", async () => {
    settingsHost(null);
    const service = createAppConfigService();
    const client = new ConfigClient(service);
    const order: string[] = [];
    service.onConfigUpdate(() => {
      throw new Error("listener");
    });
    client.onConfigUpdated(() => {
      order.push("cb1");
      throw new Error("callback");
    });
    client.onConfigUpdated(() => order.push("cb2"));
    // set-up's own notice does not reject either
    await expect(client.setup()).resolves.toBeUndefined();
    const heard: string[] = [];
    service.onConfigUpdate((_p, source) => heard.push(source));
    client.setSetting("radio.mode", "domestic");
    await settle();
    expect(order).toEqual(["cb1", "cb2", "cb1", "cb2", "cb1", "cb2"]);
    expect(heard).toEqual(["renderer", "ovane"]);
    expect(client.getConfig()["radio.mode"]).toBe("domestic");
    expect(console.error).toHaveBeenCalledWith("[appConfig] local dispatch error:", expect.any(Error));
    expect(console.error).toHaveBeenCalledWith("[appConfig] listener error:", expect.any(Error));
  });

  it("a removed listener hears nothing more", async () => {
    settingsHost(null);
    const service = createAppConfigService();
    const seen: string[] = [];
    const stop = service.onConfigUpdate((_p, s) => seen.push(s));
    stop();
    service.setConfig({ a: 1 });
    await settle();
    expect(seen).toEqual([]);
  });

  it("reset hands the defaults to the page and drops keys without a default", async () => {
    settingsHost({ "download.path": "/m", "lyric.fontSize": 60 });
    const client = new ConfigClient(createAppConfigService());
    await client.setup();
    const sources: string[] = [];
    client.onConfigUpdated((_p, _c, s) => sources.push(s));
    client.reset();
    expect(sources).toEqual(["renderer", "main"]);
    expect(client.getConfig()["download.path"]).toBeUndefined();
    expect(client.getConfig()["lyric.fontSize"]).toBe(48);
  });
});
