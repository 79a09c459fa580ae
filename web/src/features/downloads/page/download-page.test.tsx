// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { usePageHarness } from "@/testing/react-page";
import { formatBytes } from "@/shared/format";
import { DownloadManagerClient } from "../client/download-client";
import type { DownloadManagerService } from "../service/download-bridge";
import type { DownloadStatus, DownloadTask } from "../model/download-types";
import { DownloadPage } from "./download-page";

// jsdom has no CSS object; the tab bar escapes its keys with it.
(globalThis as { CSS?: { escape(text: string): string } }).CSS ??= { escape: (text) => text };
const page = usePageHarness();

const task = (id: string, status: DownloadStatus, totalBytes: number, downloadedBytes: number): DownloadTask => ({
  ...{
    id,
    platform: "qq",
    musicId: id,
    title: "歌" + id,
    artist: "a",
    album: "b",
    quality: "standard" as const,
    status,
  },
  ...{
    filePath: "/d/x",
    tempPath: "/d/x.t.downloading",
    totalBytes,
    downloadedBytes,
    mediaSource: null,
    musicItemRaw: null,
  },
  ...{ error: null, createdAt: 1, updatedAt: 1 },
});

describe("downloads page", () => {
  it("formats sizes", () => {
    expect([formatBytes(0), formatBytes(NaN), formatBytes(1536), formatBytes(10485760)]).toEqual([
      "0 B",
      "0 B",
      "1.5 KB",
      "10.0 MB",
    ]);
  });

  it("shows each task's size, progress and actions", async () => {
    const tasks = [
      task("1", "downloading", 10485760, 1048576),
      task("2", "paused", 2000, 1000),
      task("3", "pending", 0, 0),
      task("4", "error", 0, 0),
    ];
    const manager = {
      getAllTasks: async () => tasks,
      getAllDownloaded: async () => [],
      onProgress: () => () => {},
      onTaskEvent: () => () => {},
      pauseTask: vi.fn(async () => {}),
      resumeTask: vi.fn(async () => {}),
      retryTask: vi.fn(async () => {}),
    } as unknown as DownloadManagerService;
    const client = new DownloadManagerClient(manager);
    await client.setup();
    const host = await page.render(
      <DownloadPage client={client} downloadedSongs={{ open: async () => null, useSongs: () => [] }} />,
    );
    const rows = [...host.querySelectorAll("tr.p-downloads__row")].map((row) => [
      row.querySelector(".p-downloads__size")!.textContent,
      row.querySelector(".p-downloads__status")!.textContent,
      [...row.querySelectorAll(".p-downloads__actions button")].map((b) => b.getAttribute("title")),
    ]);
    expect(rows).toEqual([
      ["10.0 MB", "10%", ["暂停", "删除"]],
      ["2.0 KB", "50% · 已暂停", ["继续", "删除"]],
      ["-", "等待中...", ["删除"]],
      ["-", "下载失败", ["重试", "删除"]],
    ]);
    expect(host.querySelector(".p-downloads__bar--paused .p-downloads__fill")!.getAttribute("style")).toContain(
      "width: 50%",
    );
  });
});
