// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { getDefaultStore } from "jotai";
import { usePageHarness } from "@/testing/react-page";
import { DiagnosticsSettings, exportFileName, previewOf, type DiagnosticsDeps } from "./diagnostics-settings";
import { closeToast, modalStackAtom, toastsAtom } from "./overlays";

const store = getDefaultStore();
const page = usePageHarness();
let host: HTMLElement;

afterEach(() => {
  for (const toast of store.get(toastsAtom)) closeToast(toast.id);
  store.set(modalStackAtom, []);
});

const LOG = {
  path: "/tmp/logs/playback.log",
  content: Array.from({ length: 250 }, (_, i) => `line ${i + 1}`).join("\n") + "\n",
};

function deps(
  over: Partial<DiagnosticsDeps> = {},
  logger: Partial<{ readLogs: () => Promise<typeof LOG>; clearLogs: () => Promise<null> }> = {},
) {
  const calls = { read: 0, written: [] as Array<[string, string]>, copied: [] as string[] };
  const d: DiagnosticsDeps = {
    logger: () => ({
      readLogs: logger.readLogs ?? (async () => (calls.read++, LOG)),
      clearLogs: logger.clearLogs ?? (async () => null),
    }),
    system: () => ({
      showSaveDialog: async () => ({ canceled: false, filePath: "/tmp/out.log" }),
      showItemInFolder: async () => true,
    }),
    files: () => ({ writeFile: async (path: string, data: unknown) => void calls.written.push([path, String(data)]) }),
    clipboard: () => ({ writeText: async (text: string) => void calls.copied.push(text) }),
    now: () => new Date("2025-01-31T08:05:09.123Z"),
    ...over,
  };
  return { d, calls };
}

async function mount(d: DiagnosticsDeps) {
  host = await page.render(<DiagnosticsSettings deps={d} />);
}
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === label)!;
const press = (label: string) => act(async () => button(label).click());
const toasts = () => store.get(toastsAtom).map((t) => [t.title, t.type]);

describe("diagnostics card", () => {
  it("names exports by the time and previews the last 100 lines", () => {
    expect(exportFileName(new Date("2025-01-31T08:05:09.123Z"))).toBe(
      "QirvoPlayer-playback-2025-01-31T08-05-09-123Z.log",
    );
    const preview = previewOf(LOG).split("\n");
    expect(preview).toHaveLength(100);
    expect(preview[0]).toBe("line 151");
    expect(previewOf({ path: "", content: "  \n" })).toBe("");
  });

  it("reads on mount; copy and export carry all 250 lines and report success", async () => {
    const { d, calls } = deps();
    await mount(d);
    expect(host.querySelector(".p-setting__log-path")!.textContent).toBe(LOG.path);
    expect(host.querySelector("pre")!.textContent!.split("\n")).toHaveLength(100);
    await press("复制日志");
    await press("导出日志");
    expect(calls.copied).toEqual([LOG.content]);
    expect(calls.written).toEqual([["/tmp/out.log", LOG.content]]);
    expect(toasts()).toEqual([
      ["已复制", "info"],
      ["日志已导出", "info"],
    ]);
  });

  it("failures warn instead of claiming success; a cancelled export does nothing", async () => {
    const { d, calls } = deps({
      clipboard: () => ({ writeText: async () => Promise.reject(new Error("denied")) }),
      system: () => ({ showSaveDialog: async () => ({ canceled: true }), showItemInFolder: async () => false }),
    });
    await mount(d);
    const readsAfterMount = calls.read;
    await press("导出日志");
    expect(calls.read).toBe(readsAfterMount);
    expect(toasts()).toEqual([]);
    await press("复制日志");
    await press("打开日志位置");
    expect(toasts()).toEqual([
      ["日志操作失败，请检查桌面版本及文件权限。", "warn"],
      ["日志操作失败，请检查桌面版本及文件权限。", "warn"],
    ]);
  });

  it("a failed read keeps the old preview and shows the read-failed text; outside the desktop the preview is empty", async () => {
    let fail = false;
    const { d } = deps({}, { readLogs: async () => (fail ? Promise.reject(new Error("x")) : LOG) });
    await mount(d);
    fail = true;
    await press("刷新");
    expect(host.querySelector('[role="status"]')!.textContent).toMatch(/读取日志失败/);
    expect(host.querySelector("pre")!.textContent).toContain("line 250");
    await mount({ ...d, logger: () => undefined });
    expect(host.querySelector("pre")!.textContent).toBe("暂无日志，可播放歌曲后刷新。");
  });

  it("clear asks first through the confirm dialog", async () => {
    const clearLogs = vi.fn(async () => null);
    const { d } = deps({}, { clearLogs });
    await mount(d);
    await press("清空日志");
    const [entry] = store.get(modalStackAtom);
    expect(entry.name).toBe("ConfirmModal");
    expect(clearLogs).not.toHaveBeenCalled();
    await act(async () => (entry.props.onConfirm as () => Promise<void>)());
    expect(clearLogs).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([["日志已清空", "info"]]);
  });
});
