// @vitest-environment jsdom
// The plugin page's rules that do not need the program: which description
// links may open and that nothing in a description loads; the order after a
// drag; the one-active-source switch and its rollback; the reason an import
// by link gives when it fails.
import { describe, expect, it } from "vitest";
import type { PluginManagerClient, SourceGroup } from "../client/client-types";
import type { PluginDelegate } from "../model/types";
import { LX_FAILURE_CODES, LxRuntimeError } from "../model/failure";
import { descriptionHtml } from "./description-html";
import { importFailureReason } from "./plugin-import-modal";
import { pluginFailureReason } from "./failure-text";
import { zhCN } from "@/shared/i18n/zh-CN";
import { reorderedMeta, switchSource } from "./source-actions";

/** A text of the resource by its dotted key. */
const zhText = (key: string): unknown => {
  const [namespace, group, code] = key.split(".");
  return (zhCN as unknown as Record<string, Record<string, Record<string, string>>>)[namespace][group][code];
};

describe("a source's description", () => {
  it("keeps only absolute http(s) link addresses and nothing that loads", () => {
    const links: Array<[string, string | null]> = [
      ["https://example.com/a?b=1", "https://example.com/a?b=1"],
      ["http://example.com", "http://example.com/"],
      ["mailto:a@example.com", null],
      ["javascript:alert(1)", null],
      ["file:///etc/passwd", null],
      ["/relative/page", null],
      ["\\\\\\\\server\\\\share", null],
      ["//server/share", null],
    ];
    for (const [href, kept] of links) {
      const root = document.createElement("div");
      root.innerHTML = descriptionHtml(`[link](<${href}>)`);
      const a = root.querySelector("a");
      expect(a?.getAttribute("href") ?? null, href).toBe(kept);
      expect(a?.getAttribute("rel"), href).toBe("noopener noreferrer");
    }
    const root = document.createElement("div");
    root.innerHTML = descriptionHtml(
      '# 说明\n\n![x](https://img.example/a.png)\n\n<img src="https://img.example/b.png"><iframe src="https://x/"></iframe><style>body{background:url(https://x/c.png)}</style><link rel="stylesheet" href="https://x/d.css"><video src="https://x/v.mp4" poster="https://x/p.png"></video><p style="background:url(https://x/e.png)" onclick="x()">段落</p><a href="https://ok/" target="_blank" onclick="x()">ok</a>',
    );
    expect(root.querySelectorAll("img, iframe, style, link, video, source, object, embed, svg, form").length).toBe(0);
    expect(root.innerHTML).not.toMatch(/style=|onclick|target=|img\.example|x\/[cdevp]\./);
    expect(root.querySelector("h1")?.textContent).toBe("说明");
    expect(root.textContent).toContain("段落");
  });
});

const delegate = (sourceHash: string, platform: string) =>
  ({ hash: `${sourceHash}:${platform}`, sourceHash, platform }) as PluginDelegate;
const group = (sourceHash: string, platforms: string[]) =>
  ({ sourceHash, name: sourceHash, delegates: platforms.map((p) => delegate(sourceHash, p)) }) as SourceGroup;
const groups = [group("a", ["kw"]), group("b", ["tx", "wy"]), group("c", ["kg"])];

function fakeClient(active: string, failing: boolean) {
  const calls: string[] = [];
  let current = active;
  const client = {
    getActiveSourceHash: () => current,
    setActiveSourceHash: (hash: string) => {
      calls.push(`active ${hash}`);
      current = hash;
    },
    batchSetPluginMeta: async (
      entries: Array<{ hash: string; meta: { enabled?: boolean } }>,
      options?: { throwOnError?: boolean },
    ) => {
      calls.push(entries.map((e) => `${e.hash}=${e.meta.enabled}`).join(" "));
      if (failing && options?.throwOnError) throw new Error("write failed");
    },
  } as unknown as PluginManagerClient;
  return { client, calls, active: () => current };
}

describe("source order and the active source", () => {
  it("dragging the third row to the top gives its delegates order 0 and the others 10, 20", () => {
    expect(reorderedMeta(groups, 2, 0).map((e) => `${e.hash}:${e.meta.order}`)).toEqual([
      "c:kg:0",
      "a:kw:10",
      "b:tx:20",
      "b:wy:20",
    ]);
  });

  it("switching on enables only that source; off disables only its own; a failed store brings the previous source back", async () => {
    const on = fakeClient("a", false);
    await switchSource(on.client, groups, groups[1], true);
    expect(on.calls).toEqual(["active b", "a:kw=false b:tx=true b:wy=true c:kg=false"]);

    const offActive = fakeClient("b", false);
    await switchSource(offActive.client, groups, groups[1], false);
    expect(offActive.calls).toEqual(["active ", "b:tx=false b:wy=false"]);

    const offOther = fakeClient("a", false);
    await switchSource(offOther.client, groups, groups[2], false);
    expect(offOther.calls).toEqual(["active a", "c:kg=false"]);

    const failing = fakeClient("a", true);
    await expect(switchSource(failing.client, groups, groups[2], true)).rejects.toThrow("write failed");
    expect(failing.active()).toBe("a");
  });
});

describe("a plugin failure as a person reads it", () => {
  const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

  it("reads every failure code as its own text", () => {
    for (const code of LX_FAILURE_CODES) {
      if (code === "http-status") continue;
      expect(importFailureReason(new Error(code), text), code).toBe(`plugin.failure.${code}`);
      expect(zhText(`plugin.failure.${code}`), code).toMatch(/^[^a-z]*$/);
    }
  });

  it("an import: a bare failure code as its text, a helper's own message unchanged", () => {
    const cases: Array<[string, unknown, string]> = [
      [
        "a service answering 500",
        new LxRuntimeError({ code: "http-status", status: 500 }),
        'plugin.source_check_http_status {"status":500}',
      ],
      ["no connection", new LxRuntimeError({ code: "network" }), "plugin.failure.network"],
      ["no worker", new Error("worker-unavailable"), "plugin.failure.worker-unavailable"],
      [
        "a helper's own text",
        new LxRuntimeError({ code: "http-status", status: 404 }, "QQ 音乐歌单请求失败，请检查网络或稍后重试"),
        "QQ 音乐歌单请求失败，请检查网络或稍后重试",
      ],
      ["an HTTP status without its number", new Error("http-status"), "plugin.failure.http-status"],
      ["a time-out", new LxRuntimeError({ code: "timeout" }), "plugin.failure.timeout"],
      ["a plain error", new Error("歌单不存在"), "歌单不存在"],
      ["a thrown text", "出错了", "出错了"],
    ];
    for (const [label, error, reason] of cases) expect(importFailureReason(error, text), label).toBe(reason);
  });

  it("an install or uninstall: codes, statuses and the manager's reasons in Chinese", () => {
    const cases: Array<[unknown, string]> = [
      ["network", "plugin.failure.network"],
      ["HTTP 404", 'plugin.source_check_http_status {"status":404}'],
      ["Plugin already installed", "plugin.failure.already_installed"],
      ["Failed to parse plugin", "plugin.invalid_plugin"],
      ["Existing version 2.0.0 > 1.0.0", "plugin.failure.newer_installed"],
      [undefined, "plugin.invalid_plugin"],
      ["", "plugin.invalid_plugin"],
      [new Error("timeout"), "plugin.failure.timeout"],
      ["磁盘已满", "磁盘已满"],
    ];
    for (const [message, reason] of cases) expect(pluginFailureReason(message, text), String(message)).toBe(reason);
  });
});
