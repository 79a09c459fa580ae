// @vitest-environment jsdom
// Choosing an LX playlist file: the program's open dialog with the LX kinds
// and 「全部文件」, a cancel, a file refused from its size before it is read,
// and a chosen file read and parsed.
import { gzipSync } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";
import { providePageService } from "@/shared/services";
import { SystemUtilClient } from "@/shared/system/clients";
import { createSystemUtilService } from "@/shared/system/system-util-service";
import { installFakeShell, removeFakeShell } from "@/shared/testing/fake-shell";
import { chooseLxPlaylistFile } from "./lx-playlist";

const TEXTS: Record<string, string> = {
  "playlist.lx_import_file": "洛雪歌单文件（.lxmc / .json）",
  "theme.all_files": "全部文件",
};
const LIST = {
  type: "playListPart_v2",
  data: { name: "晨跑", list: [{ source: "wy", name: "歌", singer: "甲", interval: "3:30", meta: { songId: 1 } }] },
};

function host(chosen: string[] | null, files: Record<string, Uint8Array>) {
  const shell = installFakeShell();
  providePageService("i18n", { t: (key: string) => TEXTS[key] ?? key } as never);
  providePageService("system-util", new SystemUtilClient(createSystemUtilService()));
  shell.commands.set("show_open_dialog", () => chosen);
  shell.commands.set("fs_stat", ({ path }) => {
    const bytes = files[path as string];
    return bytes ? { kind: "file", size: bytes.length, link: false } : null;
  });
  shell.commands.set("fs_read_file", ({ path }) => Array.from(files[path as string]));
  return shell;
}

afterEach(() => removeFakeShell());

describe("choosing an LX playlist file", () => {
  it("offers the LX kinds and every file in the program's dialog, and reads the chosen file", async () => {
    const shell = host(["/m/晨跑.lxmc"], { "/m/晨跑.lxmc": gzipSync(Buffer.from(JSON.stringify(LIST))) });
    const lists = await chooseLxPlaylistFile();
    expect(lists?.map((l) => [l.name, l.musicItems.map((m) => m.title)])).toEqual([["晨跑", ["歌"]]]);
    expect(shell.calls.find((c) => c.cmd === "show_open_dialog")?.args).toEqual({
      options: {
        filters: [
          { name: "洛雪歌单文件（.lxmc / .json）", extensions: ["lxmc", "json"] },
          { name: "全部文件", extensions: ["*"] },
        ],
        properties: ["openFile"],
      },
    });
  });

  it("answers null on a cancel; refuses a file over the limit from its size, before reading it", async () => {
    let shell = host(null, {});
    expect(await chooseLxPlaylistFile()).toBeNull();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["show_open_dialog"]);
    removeFakeShell();

    shell = host(["/m/big.json"], { "/m/big.json": new Uint8Array(2048) });
    await expect(chooseLxPlaylistFile(1024)).rejects.toBeInstanceOf(RangeError);
    expect(shell.calls.map((c) => c.cmd)).not.toContain("fs_read_file");
    removeFakeShell();

    // A path with nothing there (removed after it was chosen) is no playlist, not a file too large.
    host(["/m/gone.json"], {});
    const failure = await chooseLxPlaylistFile().catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(RangeError);
  });
});
