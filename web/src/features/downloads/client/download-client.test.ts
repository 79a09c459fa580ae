import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ListenerSet } from "@/shared/infra/listeners";
import type { DownloadManagerService } from "../service/download-bridge";
import type { DownloadProgressBatch, DownloadStatus, DownloadTask, DownloadTaskEvent } from "../model/download-types";
import { DownloadManagerClient } from "./download-client";

const task = (id: string, musicId: string, status: DownloadStatus): DownloadTask => ({
  id,
  platform: "qq",
  musicId,
  title: "t",
  artist: "a",
  album: "b",
  quality: "standard",
  status,
  filePath: "/d/t - a",
  tempPath: "/d/t - a.x.downloading",
  totalBytes: 0,
  downloadedBytes: 0,
  mediaSource: null,
  musicItemRaw: null,
  error: null,
  createdAt: 1,
  updatedAt: 1,
});

function fakeManager(tasks: DownloadTask[]) {
  const progress = new ListenerSet<[DownloadProgressBatch]>("progress");
  const events = new ListenerSet<[DownloadTaskEvent]>("events");
  const manager = {
    getAllTasks: vi.fn(async () => tasks),
    getAllDownloaded: vi.fn(async () => [{ platform: "qq", musicId: "9", path: "/d/9.mp3", quality: "high" }]),
    retryTask: vi.fn(async () => {}),
    onProgress: (l: (b: DownloadProgressBatch) => void) => progress.add(l),
    onTaskEvent: (l: (e: DownloadTaskEvent) => void) => events.add(l),
  };
  return { manager: manager as unknown as DownloadManagerService & typeof manager, progress, events };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("DownloadManagerClient", () => {
  it("answers rendering questions from its copies and follows task events", async () => {
    const { manager, progress, events } = fakeManager([task("a", "1", "paused"), task("b", "2", "error")]);
    const client = new DownloadManagerClient(manager);
    await client.setup();
    await client.setup(); // once only
    expect(manager.getAllTasks).toHaveBeenCalledTimes(1);
    expect(client.isDownloaded({ platform: "qq", id: 9 })).toEqual({ path: "/d/9.mp3", quality: "high" });
    expect(client.getActiveTaskStatus("qq\u00001")).toEqual({ status: "paused", taskId: "a" });

    // retry only reaches a task in error
    client.retryByMusicItem({ platform: "qq", id: "1" });
    client.retryByMusicItem({ platform: "qq", id: "2" });
    expect(manager.retryTask.mock.calls).toEqual([["b"]]);

    const listChanges = vi.fn();
    client.subscribeTaskListChange(listChanges);
    progress.emit({ tasks: [{ id: "a", downloadedBytes: 5, totalBytes: 10, speed: 1 }] });
    expect(client.getProgress("a")).toEqual({ id: "a", downloadedBytes: 5, totalBytes: 10, speed: 1 });
    expect(listChanges).toHaveBeenCalledTimes(1);

    // A completion shows at once; a burst of events reloads the list once.
    const done = { ...task("a", "1", "completed"), filePath: "/d/t - a.mp3" };
    events.emit({ task: done, type: "completed" });
    events.emit({ task: task("b", "2", "pending"), type: "status-changed" });
    expect(client.isDownloaded({ platform: "qq", id: "1" })).toEqual({ path: "/d/t - a.mp3", quality: "standard" });
    expect(client.getActiveTaskStatus("qq\u00001")).toBeNull();
    expect(client.getProgress("a")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(300);
    expect(manager.getAllTasks).toHaveBeenCalledTimes(2);

    // A removed download (a record with an empty id) leaves the map.
    events.emit({ task: { ...task("", "1", "completed"), tempPath: null }, type: "removed" });
    expect(client.isDownloaded({ platform: "qq", id: "1" })).toBeNull();
    client.dispose();
    expect(client.getTasks()).toEqual([]);
  });
});
