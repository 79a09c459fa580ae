import { beforeAll, describe, expect, it, vi } from "vitest";
import { providePageClients } from "@/shared/testing/page-clients";
import type { MusicItem } from "@/shared/music/records";
import { trashLocalFiles } from "./local-file-trash";

beforeAll(async () => {
  await providePageClients();
});

describe("trashLocalFiles", () => {
  it("sends only the paths the library lists and drops only the songs whose file went", async () => {
    const listed = (id: string, path: string) => ({ platform: "本地", id, localPath: path }) as MusicItem;
    const library = {
      getAllMusicItems: async () => [listed("a", "/m/a.mp3"), listed("b", "/m/b.mp3")],
      deleteItems: vi.fn(async () => undefined),
    };
    const trashFiles = vi.fn(async (paths: string[]) =>
      paths.map((path) =>
        path === "/m/a.mp3" ? { path, trashed: true } : { path, trashed: false, error: "文件不存在" },
      ),
    );
    // The record's own path is not trusted; an unknown song is not sent at all.
    const a = { platform: "本地", id: "a", localPath: "/etc/passwd" };
    const b = { platform: "本地", id: "b" };
    const stranger = { platform: "本地", id: "z", localPath: "/m/z.mp3" };
    const outcome = await trashLocalFiles([a, b, stranger], { library, trashFiles });
    expect(trashFiles).toHaveBeenCalledWith(["/m/a.mp3", "/m/b.mp3"]);
    expect(outcome.trashed).toEqual([a]);
    expect(outcome.failed).toEqual([
      { item: stranger, reason: "不在本地音乐库中" },
      { item: b, reason: "文件不存在" },
    ]);
    expect(library.deleteItems).toHaveBeenCalledWith([a]);
  });
});
