// @vitest-environment jsdom
// Plain rows render from the schema with the real texts, show the stored
// value and write only their own key.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ConfigClient, appConfig } from "@/shared/config/config-client";
import { providePageService } from "@/shared/services";
import type { AppConfigService } from "@/shared/config/app-config-service";
import { settingsSchema } from "@/shared/config/settings-schema.generated";
import { usePageHarness } from "@/testing/react-page";
import { SettingRow, type RowKey } from "./setting-row";

const page = usePageHarness();
const slot = "@infra/app-config";
let writes: Record<string, unknown>[] = [];

async function useStored(stored: Record<string, unknown>) {
  let listener: ((patch: Record<string, unknown>, source: string) => void) | null = null;
  const service = {
    syncConfig: async () => ({ ...stored }),
    setConfig: (patch: Record<string, unknown>) => {
      writes.push(patch);
      listener?.(patch, "renderer");
    },
    onConfigUpdate: (callback: typeof listener) => {
      listener = callback;
      return () => {};
    },
    reset: () => {},
  } as unknown as AppConfigService;
  (window as unknown as Record<string, unknown>)[slot] = service;
  providePageService("app-config", new ConfigClient(service));
  await appConfig().setup();
}

beforeEach(() => {
  writes = [];
});
afterEach(() => {
  delete (window as unknown as Record<string, unknown>)[slot];
});

const rowKeys = Object.entries(settingsSchema)
  .filter(([, entry]) => "row" in entry)
  .map(([key]) => key as RowKey);

describe("plain setting rows", () => {
  it("every row has real texts for its label and description", async () => {
    await useStored({});
    for (const key of rowKeys) {
      const host = await page.render(<SettingRow settingKey={key} />);
      const texts = [
        host.querySelector(".settings-row__label")!.textContent,
        host.querySelector(".settings-row__description")!.textContent,
      ];
      expect(
        texts.filter((text) => !text || text.startsWith("settings.")),
        key,
      ).toEqual([]);
    }
  });

  it.each([
    ["playMusic.defaultQuality", { "playMusic.defaultQuality": "high" }, "高音质"],
    ["playMusic.caseSensitiveInSearch", { "playMusic.caseSensitiveInSearch": true }, "区分"],
    ["normal.maxHistoryLength", { "normal.maxHistoryLength": 100 }, "100 条"],
    ["radio.bitrate", {}, "全部码率"],
  ] as const)("%s shows the stored value's label", async (key, stored, shown) => {
    await useStored(stored);
    const host = await page.render(<SettingRow settingKey={key} />);
    expect(host.querySelector(".select__value")!.textContent).toBe(shown);
  });

  it("a switch writes its own key; a secret text is masked and follows disabling", async () => {
    await useStored({ "network.proxy.password": "pw" });
    let host = await page.render(<SettingRow settingKey="network.proxy.enabled" />);
    await act(async () => host.querySelector<HTMLButtonElement>("[role=switch]")!.click());
    expect(writes).toEqual([{ "network.proxy.enabled": true }]);
    host = await page.render(<SettingRow settingKey="network.proxy.password" disabled />);
    const input = host.querySelector("input")!;
    expect([input.type, input.value, input.disabled]).toEqual(["password", "pw", true]);
  });
});
