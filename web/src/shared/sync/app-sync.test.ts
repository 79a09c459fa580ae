// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppSyncAuxiliaryService, createAppSyncService, shallowEqual } from "./app-sync";
import { installFakeShell, removeFakeShell, settle, type FakeShell } from "../testing/fake-shell";

let shell: FakeShell;
let sent: Array<{ event: string; payload: unknown }>;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  shell = installFakeShell();
  sent = [];
  const emit = shell.emit.bind(shell);
  shell.emit = (event, payload) => {
    sent.push({ event, payload });
    return emit(event, payload);
  };
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const requests = () => sent.filter((s) => s.event === "ovane-app-state-request");
const fullSyncs = () => sent.filter((s) => s.event === "ovane-app-state-sync" && (s.payload as { full: boolean }).full);

describe("shallowEqual", () => {
  it.each([
    [1, 1, true],
    [NaN, NaN, false],
    [{ a: NaN }, { a: NaN }, true],
    [{ a: 0 }, { a: -0 }, false],
    [{ currentTime: 1, duration: 2 }, { duration: 2, currentTime: 1 }, true],
    [[1, 2], [1, 2], true],
    [[{ t: 1 }], [{ t: 1 }], false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [null, {}, false],
    [{ a: undefined }, { b: undefined }, false],
  ])("%j vs %j: %s", (a, b, eq) => {
    expect(shallowEqual(a, b)).toBe(eq);
  });
});

describe("snapshot request and answer", () => {
  it("a request before the provider is answered once when it is set", async () => {
    const main = createAppSyncService("main");
    const lyric = createAppSyncAuxiliaryService("lyric");
    const mini = createAppSyncAuxiliaryService("minimode");
    await settle();
    lyric.subscribeAppState(["musicItem", "progress"]);
    mini.subscribeAppState(["musicItem"]);
    await settle();
    expect(requests()).toHaveLength(2);
    expect(fullSyncs()).toHaveLength(0);
    main.setSnapshotProvider(() => ({ musicItem: { id: "1" }, progress: { currentTime: 3, duration: 9 } }));
    await settle();
    expect(fullSyncs()).toHaveLength(1);
    expect(lyric.getAppState()).toEqual({ musicItem: { id: "1" }, progress: { currentTime: 3, duration: 9 } });
    expect(mini.getAppState()).toEqual(lyric.getAppState());
  });

  it("subscribing before the page listens sends the request once it does", async () => {
    shell.holdListens();
    const lyric = createAppSyncAuxiliaryService("lyric");
    lyric.subscribeAppState(["playerState"]);
    await settle();
    expect(requests()).toHaveLength(0);
    shell.releaseListens();
    await settle();
    expect(requests()).toHaveLength(1);
    expect(requests()[0].payload).toEqual({ v: 1, from: "lyric" });
  });

  it("keys already held send no request; one new key sends exactly one", async () => {
    const main = createAppSyncService("main");
    main.setSnapshotProvider(() => ({ musicItem: null }));
    const lyric = createAppSyncAuxiliaryService("lyric");
    await settle();
    main.syncAppState({ musicItem: null, playerState: 1 });
    await settle();
    lyric.subscribeAppState(["musicItem", "playerState"]);
    await settle();
    expect(requests()).toHaveLength(0);
    lyric.subscribeAppState(["musicItem", "fullLyric"]);
    await settle();
    expect(requests()).toHaveLength(1);
  });
});

describe("merging state", () => {
  it("notifies only changed keys, ignores its own label, survives a throwing listener", async () => {
    const main = createAppSyncService("main");
    const lyric = createAppSyncAuxiliaryService("lyric");
    const changes: unknown[] = [];
    lyric.onStateChange(() => {
      throw new Error("view");
    });
    lyric.onStateChange((_s, changed) => changes.push(changed));
    await settle();
    main.syncAppState({ progress: { currentTime: 1, duration: 5 }, playerState: 1 });
    await settle();
    main.syncAppState({ progress: { currentTime: 1, duration: 5 }, playerState: 2 });
    await settle();
    main.syncAppState({ progress: { currentTime: 1, duration: 5 } });
    await shell.emit("ovane-app-state-sync", { v: 1, from: "lyric", full: false, state: { playerState: 3 } });
    await settle();
    expect(changes).toEqual([{ progress: { currentTime: 1, duration: 5 }, playerState: 1 }, { playerState: 2 }]);
    expect(console.error).toHaveBeenCalledWith("[appSync] state listener error:", expect.any(Error));
  });
});

describe("commands", () => {
  it("reach the main window with the sender's label; auxiliary windows skip their own", async () => {
    const main = createAppSyncService("main");
    const mini = createAppSyncAuxiliaryService("minimode");
    const atMain: unknown[] = [];
    const atMini: unknown[] = [];
    main.onCommand("play/pause", (data, from) => atMain.push([data, from]));
    mini.onCommand("play/pause", (data, from) => atMini.push([data, from]));
    await settle();
    mini.sendCommand("play/pause");
    main.sendCommand("play/pause", { x: 1 });
    mini.sendCommand("skip-next");
    await settle();
    expect(atMain).toEqual([
      [undefined, "minimode"],
      [{ x: 1 }, "main"],
    ]);
    expect(atMini).toEqual([[{ x: 1 }, "main"]]);
    expect(sent.find((s) => s.event === "ovane-command")!.payload).toEqual({
      v: 1,
      from: "minimode",
      command: "play/pause",
    });
  });

  it("a handler removed before the host confirmed never runs", async () => {
    shell.holdListens();
    const main = createAppSyncService("main");
    const got: unknown[] = [];
    const stop = main.onCommand("skip-next", (d) => got.push(d));
    stop();
    shell.releaseListens();
    await settle();
    main.sendCommand("skip-next");
    await settle();
    expect(got).toEqual([]);
    expect(shell.listenerCount("ovane-command")).toBe(0);
  });
});
