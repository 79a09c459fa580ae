import { describe, expect, it } from "vitest";
import { createI18nService, I18nClient } from "./i18n-service";

describe("I18nClient", () => {
  it("sets up the Chinese texts, and keeps them under any other language name", async () => {
    const service = createI18nService();
    const client = new I18nClient(() => service);
    expect(client.getLangNames()).toEqual([]);
    await client.setup();
    expect(client.getLangNames()).toEqual(["zh-CN"]);
    expect(client.isCN).toBe(true);
    expect(client.t("diagnostics.clear")).toBe("清空日志");
    await expect(client.changeLanguage("en-US")).resolves.toBe(true);
    expect(client.isCN).toBe(false);
    expect(client.t("common.copied")).toBe("已复制");
  });

  it("initialises nothing without a service answer", async () => {
    const client = new I18nClient(() => undefined);
    await client.setup();
    expect(client.instance.isInitialized).toBeFalsy();
    await expect(client.changeLanguage("zh-CN")).resolves.toBe(false);
  });
});
