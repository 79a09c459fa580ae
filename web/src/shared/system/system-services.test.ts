// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFsUtilService } from "./fs-util-service";
import { createSystemUtilService } from "./system-util-service";
import { JsonFileStore } from "../store/json-file-store";
import { installFakeShell, removeFakeShell, settle } from "../testing/fake-shell";

beforeEach(() => {
  for (const level of ["warn", "error", "log"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  vi.restoreAllMocks();
});

describe("ending the program", () => {
  // The host asks every page through this hook before any end, and waits.
  const hostFlush = () =>
    (window as unknown as { __QIRVO_FLUSH_PENDING__: () => Promise<void> }).__QIRVO_FLUSH_PENDING__();

  it.each(["exitApp", "restartApp"] as const)(
    "%s asks the host at once; the host's hook answers only once a write of any length is done",
    async (method) => {
      const shell = installFakeShell();
      let answerWrite: () => void = () => {};
      shell.commands.set("fs_mkdir", () => null);
      shell.commands.set("fs_write_file", () => new Promise<null>((resolve) => (answerWrite = () => resolve(null))));
      shell.commands.set("exit_app", () => null);
      shell.commands.set("restart_app", () => null);
      shell.commands.set("fs_read_file", () => {
        throw "No such file";
      });
      shell.commands.set("fs_is_file", () => false);
      const store = new JsonFileStore(
        () => "/d/qirvo-player-data/x.json",
        () => ({ n: 0 }),
        { ready: async () => {} },
      );
      (await store.load()).n = 1;
      store.scheduleSave();
      createSystemUtilService().app[method]();
      await settle();
      expect(shell.calls.map((c) => c.cmd)).toContain(method === "exitApp" ? "exit_app" : "restart_app");

      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      let flushed = false;
      const flushing = hostFlush().then(() => (flushed = true));
      await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === "fs_write_file")).toBe(true));
      // Held however long the host's write takes: no time limit cuts it.
      await vi.advanceTimersByTimeAsync(60_000);
      expect(flushed).toBe(false);
      vi.useRealTimers();
      answerWrite();
      await flushing;
      expect(shell.calls.find((c) => c.cmd === "fs_write_file")!.args).toEqual({
        path: "/d/qirvo-player-data/x.json",
        content: '{"n":1}',
        isBinary: false,
      });
    },
  );
});

describe("neutral answers and argument shapes", () => {
  it("dialogs: cancel, list, single value, failure", async () => {
    const shell = installFakeShell();
    const system = createSystemUtilService();
    const answers: unknown[] = [null, ["/a", "/b"], "/c"];
    shell.commands.set("show_open_dialog", () => answers.shift());
    expect(await system.dialog.showOpenDialog({ title: "t" })).toEqual({ canceled: true, filePaths: [] });
    expect(await system.dialog.showOpenDialog()).toEqual({ canceled: false, filePaths: ["/a", "/b"] });
    expect(await system.dialog.showOpenDialog()).toEqual({ canceled: false, filePaths: ["/c"] });
    expect(shell.calls[0].args).toEqual({ options: { title: "t" } });
    shell.commands.set("show_open_dialog", () => {
      throw "bad options";
    });
    expect(await system.dialog.showOpenDialog()).toEqual({ canceled: true, filePaths: [] });
    shell.commands.set("show_save_dialog", () => "/s.log");
    expect(await system.dialog.showSaveDialog()).toEqual({ canceled: false, filePath: "/s.log" });
  });

  it("window commands leave out absent values and only send the three lyric flags", async () => {
    const shell = installFakeShell();
    shell.commands.set("minimize_window", () => null);
    shell.commands.set("sync_lyric_window", () => null);
    const system = createSystemUtilService();
    system.window.minimizeWindow();
    system.window.syncLyricWindow({ enabled: true, alwaysOnTop: false, locked: true, extra: 1 });
    await settle();
    expect(shell.calls.map((c) => c.args)).toEqual([{}, { enabled: true, alwaysOnTop: false, locked: true }]);
  });

  it("fire-and-forget failures go to the console only", async () => {
    const shell = installFakeShell();
    shell.commands.set("open_external", () => {
      throw "refused";
    });
    createSystemUtilService().shell.openExternal("https://example.invalid/");
    await settle();
    expect(console.error).toHaveBeenCalledWith("refused");
  });

  it("outside the shell: cache size 0, showItemInFolder null, update calls fail with their text", async () => {
    const system = createSystemUtilService();
    expect(await system.app.getCacheSize()).toBe(0);
    expect(await system.shell.showItemInFolder("/x")).toBeNull();
    await expect(system.app.checkUpdate()).rejects.toThrow("应用内更新仅在桌面应用中可用");
    await expect(system.app.downloadUpdate("1.0.0", () => {})).rejects.toThrow("应用内更新仅在桌面应用中可用");
  });

  it("downloadUpdate passes only its own version's progress, and none after it settled", async () => {
    const shell = installFakeShell();
    shell.commands.set("download_app_update", async () => {
      await shell.emit("app-update-progress", { version: "2.0.0", done: 1 });
      await shell.emit("app-update-progress", { version: "9.9.9", done: 2 });
      await settle();
      return null;
    });
    const seen: unknown[] = [];
    await createSystemUtilService().app.downloadUpdate("2.0.0", (p) => seen.push(p));
    await shell.emit("app-update-progress", { version: "2.0.0", done: 3 });
    await settle();
    expect(seen).toEqual([{ version: "2.0.0", done: 1 }]);
  });

  it("file service: text and bytes", async () => {
    const shell = installFakeShell();
    shell.commands.set("fs_write_file", () => null);
    shell.commands.set("fs_read_file", ({ encoding }) => (encoding ? "text" : [1, 2, 255]));
    const fs = createFsUtilService();
    await fs.writeFile("/a", new Uint8Array([1, 2, 3]));
    await fs.writeFile("/b", "hi");
    expect(shell.calls.map((c) => c.args)).toEqual([
      { path: "/a", content: [1, 2, 3], isBinary: true },
      { path: "/b", content: "hi", isBinary: false },
    ]);
    expect(await fs.readFile("/a", "utf-8")).toBe("text");
    expect(await fs.readFile("/a")).toEqual(new Uint8Array([1, 2, 255]));
    expect(fs.addFileScheme("file://not a url")).toBe("file://not a url");
    expect(fs.pathSep).toBe("/");
  });
});

describe("page clients", () => {
  it("are built once by the composition, each over the service installed before it", async () => {
    const { putService } = await import("../services");
    const { provideServiceClients } = await import("../bootstrap");
    const { fsUtilClient, systemUtilClient } = await import("./clients");
    const { rendererLogger } = await import("../logger/renderer-logger");
    const { appSyncClient } = await import("../sync/app-sync");
    const clients = [systemUtilClient, fsUtilClient, rendererLogger, appSyncClient] as Array<() => unknown>;
    for (const client of clients) expect(client).toThrow(/is not provided in this window/);
    const fs = createFsUtilService();
    putService("@infra/fs-util", fs);
    putService("@infra/system-util", createSystemUtilService());
    provideServiceClients();
    for (const client of clients) expect(client()).toBe(client());
    expect(fsUtilClient().pathSep).toBe(fs.pathSep);
  });
});
