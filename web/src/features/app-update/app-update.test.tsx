// @vitest-environment jsdom
// The update dialog through its phases, the skip box, the check after start
// against the shared version table, and the about section's check and links.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { getDefaultStore } from "jotai";
import { usePageHarness } from "@/testing/react-page";
import { providePageService } from "@/shared/services";
import { SystemUtilClient } from "@/shared/system/clients";
import type { SystemUtilService } from "@/shared/system/system-util-service";
import { modalStackAtom } from "@/shared/ui/overlays";
import cases from "./version-order.cases.json";
import { UpdateModal } from "./dialog/update-modal";
import { AboutSettingsSection } from "./about/about-settings-section";
import { parseAboutLinks } from "./about/about-links";
import { checkUpdateAfterStart, coveredBySkip } from "./model/check-after-start";
import { availableUpdateAtom } from "./model/update-state";
import type { PendingUpdate, UpdateCheckResult, UpdateProgress } from "./model/update-types";

const store = getDefaultStore();
const page = usePageHarness();

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// The system-util service as the dialog and the about page reach it; each
// download and install waits for the test to settle it.
const host = {
  downloads: [] as Array<{ onProgress: (p: UpdateProgress) => void; done: ReturnType<typeof deferred<void>> }>,
  installs: [] as Array<{ version: string; savedPosition: unknown; done: ReturnType<typeof deferred<void>> }>,
  check: vi.fn<() => Promise<UpdateCheckResult>>(),
};

beforeEach(() => {
  host.downloads = [];
  host.installs = [];
  host.check.mockReset();
  localStorage.clear();
  store.set(availableUpdateAtom, null);
  const service = {
    app: {
      checkUpdate: () => host.check(),
      downloadUpdate: (_version: string, onProgress: (p: UpdateProgress) => void) => {
        const done = deferred();
        host.downloads.push({ onProgress, done });
        return done.promise;
      },
      installUpdate: (version: string) => {
        const done = deferred();
        host.installs.push({
          version,
          savedPosition: JSON.parse(localStorage.getItem("player.currentProgress") ?? "null"),
          done,
        });
        return done.promise;
      },
    },
  } as unknown as SystemUtilService;
  providePageService("system-util", new SystemUtilClient(service));
  providePageService("playback-position", () => 83.5);
});

afterEach(() => store.set(modalStackAtom, []));

const RELEASE: PendingUpdate = {
  version: "1.3.0",
  changeLog: ["## 1.3.0", "  - indented", "- second"],
  ready: false,
  canInstall: true,
};

async function open(info: Partial<PendingUpdate> = {}) {
  const close = vi.fn();
  await page.render(<UpdateModal close={close} updateInfo={{ ...RELEASE, ...info }} />);
  return close;
}
const dialog = () => document.body.querySelector<HTMLElement>("[role=dialog]")!;
const status = () => dialog().querySelector("[data-testid=update-status]")!.textContent;
const action = () => dialog().querySelector<HTMLButtonElement>("[data-testid=update-action]");
const progressText = () => dialog().querySelector("[data-testid=update-progress]")?.textContent ?? null;
const press = (el: HTMLElement) => act(async () => el.click());
const progress = (p: Partial<UpdateProgress>) =>
  act(async () =>
    host.downloads
      .at(-1)!
      .onProgress({ version: "1.3.0", stage: "downloading", downloadedBytes: 0, totalBytes: null, attempt: 0, ...p }),
  );
const MIB = 1024 * 1024;

describe("UpdateModal", () => {
  it("downloads with progress, verifies, then saves the position and installs", async () => {
    const close = await open();
    expect(dialog().querySelector("h2")!.textContent).toBe("发现新版本 (v1.3.0)");
    expect([...dialog().querySelectorAll("[data-testid=update-changes] li")].map((li) => li.textContent)).toEqual(
      RELEASE.changeLog,
    );
    expect(status()).toBe("在软件内下载并校验更新包，下载完成后再确认安装。");
    expect(action()!.textContent).toBe("下载更新");

    await press(action()!);
    expect(status()).toBe("正在下载更新，播放不会中断。");
    expect(action()!.textContent).toBe("正在处理");
    expect(action()!.disabled).toBe(true);
    // Busy: neither Escape nor the close button closes it.
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await press(dialog().querySelector<HTMLElement>(".modal__close")!);
    expect(close).not.toHaveBeenCalled();

    const steps: Array<[Partial<UpdateProgress>, string]> = [
      [{}, "0.0 MB正在连接下载源…"],
      [{ attempt: 1, downloadedBytes: MIB / 2 }, "0.5 MB总大小未知已切换至备用下载源 1。"],
      [{ attempt: 1, downloadedBytes: MIB, totalBytes: 4 * MIB }, "1.0 MB / 4.0 MB25%已切换至备用下载源 1。"],
      [{ attempt: 1, downloadedBytes: 4 * MIB, totalBytes: 4 * MIB }, "4.0 MB / 4.0 MB100%已切换至备用下载源 1。"],
    ];
    for (const [event, shown] of steps) {
      await progress(event);
      expect([event, progressText()]).toEqual([event, shown]);
    }
    await progress({ stage: "verifying", attempt: 1 });
    expect(status()).toBe("正在校验安装包签名，请稍候…");
    expect(progressText()).toBeNull();

    await act(async () => host.downloads[0].done.resolve());
    expect(status()).toBe("更新包已通过签名校验。点击“安装并重启”将退出播放器并启动安装，播放将中断。");
    expect(action()!.textContent).toBe("安装并重启");

    store.set(availableUpdateAtom, RELEASE);
    await press(action()!);
    expect(status()).toBe("正在启动安装程序，播放器即将退出并在安装完成后重启…");
    expect(host.installs).toEqual([expect.objectContaining({ version: "1.3.0", savedPosition: 83.5 })]);
    await act(async () => host.installs[0].done.resolve());
    expect(store.get(availableUpdateAtom)).toBeNull();
  });

  it("a failed download returns to idle with the error and 重试; a failed install to ready", async () => {
    await open();
    await press(action()!);
    await act(async () =>
      host.downloads[0].done.reject(
        "更新包下载或签名校验失败，未安装任何文件。请重试：Download request failed with status: 404",
      ),
    );
    expect(status()).toBe("在软件内下载并校验更新包，下载完成后再确认安装。");
    expect(dialog().querySelector("[role=alert]")!.textContent).toBe(
      "更新包下载或签名校验失败，未安装任何文件。请重试：Download request failed with status: 404",
    );
    expect(action()!.textContent).toBe("重试");

    await press(action()!);
    expect(host.downloads).toHaveLength(2);
    expect(dialog().querySelector("[role=alert]")).toBeNull();
    await act(async () => host.downloads[1].done.resolve());
    await press(action()!);
    await act(async () => host.installs[0].done.reject(new Error("无法启动更新安装程序：版本不符")));
    expect(action()!.textContent).toBe("安装并重启");
    expect(dialog().querySelector("[role=alert]")!.textContent).toBe("无法启动更新安装程序：版本不符");
  });

  it("starts from the release's ready flag, and a copy that cannot install only tells", async () => {
    await open({ ready: true });
    expect(action()!.textContent).toBe("安装并重启");
    await open({ ready: false });
    expect(action()!.textContent).toBe("下载更新");

    await open({ canInstall: false, changeLog: ['<img src=x onerror="alert(1)">'] });
    expect(action()).toBeNull();
    expect(status()).toBe("请通过系统的软件包管理器或项目网站更新");
    expect(dialog().querySelector("img")).toBeNull();
    expect(dialog().querySelector("li")!.textContent).toBe('<img src=x onerror="alert(1)">');
  });

  it("the skip box stores the version, hides the badge, and forgets it when unchecked", async () => {
    store.set(availableUpdateAtom, RELEASE);
    await open();
    const box = () => dialog().querySelector<HTMLElement>("[role=checkbox]")!;
    expect(box().getAttribute("aria-checked")).toBe("false");
    await press(box());
    expect(localStorage.getItem("update.skipVersion")).toBe('"1.3.0"');
    expect(store.get(availableUpdateAtom)).toBeNull();
    await press(box());
    expect(localStorage.getItem("update.skipVersion")).toBeNull();

    localStorage.setItem("update.skipVersion", '"1.3.0"');
    await open();
    expect(box().getAttribute("aria-checked")).toBe("true");
  });
});

describe("checkUpdateAfterStart", () => {
  it("a skipped version covers itself and every older one, by the shared version table", () => {
    for (const [a, b, newer] of cases.cases as Array<[string, string, boolean]>)
      expect([a, b, coveredBySkip(a, b)]).toEqual([a, b, !newer]);
    expect(coveredBySkip("1.3.0", null)).toBe(false);
  });

  it("shows the badge for a release newer than the skipped one, and only logs failures", async () => {
    const rows: Array<[string, boolean, string | null, UpdateCheckResult | Error, boolean]> = [
      ["newer release", true, null, { version: "1.0.0", update: RELEASE }, true],
      ["newer than the skipped", true, "1.2.9", { version: "1.0.0", update: RELEASE }, true],
      ["skipped exactly", true, "1.3.0", { version: "1.0.0", update: RELEASE }, false],
      ["older than the skipped", true, "1.4.0", { version: "1.0.0", update: RELEASE }, false],
      ["no release", true, null, { version: "1.0.0" }, false],
      ["check off", false, null, { version: "1.0.0", update: RELEASE }, false],
      ["check failed", true, null, new Error("offline"), false],
    ];
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const [name, enabled, skipped, answer, badge] of rows) {
      store.set(availableUpdateAtom, null);
      localStorage.clear();
      if (skipped) localStorage.setItem("update.skipVersion", JSON.stringify(skipped));
      const check = vi.fn(async () => {
        if (answer instanceof Error) throw answer;
        return answer;
      });
      await checkUpdateAfterStart({ enabled: () => enabled, check });
      expect([name, store.get(availableUpdateAtom) !== null, check.mock.calls.length]).toEqual([
        name,
        badge,
        enabled ? 1 : 0,
      ]);
    }
    expect(logged.mock.calls).toEqual([["[PostBootstrap] Check app update failed:", new Error("offline")]]);
    logged.mockRestore();
  });
});

describe("AboutSettingsSection", () => {
  const links = parseAboutLinks(
    JSON.stringify({
      license: { name: "GPL-3.0", url: "https://example.org/licence" },
      author: { name: "", url: "javascript:alert(1)" },
      site: "https://example.org/",
      source: { host: "CodeHost", name: "QirvoPlayer", url: "https://example.org/src" },
      social: [
        { icon: "mail", label: "邮件", handle: "@qirvo", url: "https://example.org/mail" },
        { label: "没有地址", handle: "x" },
      ],
    }),
  );

  it("leaves out every row and chip without a web address", () => {
    expect(links).toEqual({
      license: { name: "GPL-3.0", url: "https://example.org/licence" },
      site: "https://example.org/",
      source: { host: "CodeHost", name: "QirvoPlayer", url: "https://example.org/src" },
      issues: undefined,
      social: [{ icon: "mail", label: "邮件", handle: "@qirvo", url: "https://example.org/mail" }],
    });
    expect(parseAboutLinks("not json")).toEqual({ social: [], site: undefined, issues: undefined });
    expect(parseAboutLinks(undefined)).toEqual({ social: [], site: undefined, issues: undefined });
  });

  it("in a build that cannot update itself says so and offers no check", async () => {
    window.globalContext.updateConfigured = false;
    const root = await page.render(<AboutSettingsSection links={links} />);
    const check = [...root.querySelectorAll("button")].find((b) => b.textContent === "检查更新")!;
    expect(check.disabled).toBe(true);
    expect(root.querySelector(".about__hint")!.textContent).toBe("此构建尚未配置更新源，应用内更新暂不可用");
    await press(check);
    expect(host.check).not.toHaveBeenCalled();
  });

  it("checks on request: latest, a failure, or the dialog with the release whatever was skipped", async () => {
    window.globalContext.updateConfigured = true;
    localStorage.setItem("update.skipVersion", '"1.3.0"');
    const root = await page.render(<AboutSettingsSection links={links} />);
    const labels = [...root.querySelectorAll(".about__label")].map((el) => el.textContent);
    expect(labels).toEqual(["当前版本", "License", "官方网站", "CodeHost"]);
    const check = [...root.querySelectorAll("button")].find((b) => b.textContent === "检查更新")!;
    const hint = () => root.querySelector(".about__hint")!.textContent;

    host.check.mockResolvedValueOnce({ version: "1.3.0" });
    await press(check);
    expect(hint()).toBe("当前已是最新版本");
    host.check.mockRejectedValueOnce("无法获取已发布的更新信息");
    await press(check);
    expect(hint()).toBe("检查更新失败，请稍后重试");
    host.check.mockResolvedValueOnce({ version: "1.0.0", update: RELEASE });
    await press(check);
    expect(hint()).toBe("");
    expect(store.get(modalStackAtom).map((m) => [m.name, m.props])).toEqual([["UpdateModal", { updateInfo: RELEASE }]]);
  });
});
