import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { getDefaultStore } from "jotai";
import { providePageClients } from "../testing/page-clients";
import { pageService, providePageService } from "../services";
import { clickSelection, draggedIndexes, formatDuration, songRowKey } from "./song-table";
import { NO_ROWS, isSelected, selectAll, selectedKeys, selectionSize, type RowSelection } from "./row-selection";
import { selectPlacement, progressAt, tabIndicator, toggledChoice } from "./controls";
import { clampMenu } from "./context-menu";
import {
  closeModal,
  closeToast,
  DEFAULT_TOAST_MS,
  FAILURE_TOAST_MS,
  modalStackAtom,
  showModal,
  showToast,
  toastsAtom,
} from "./overlays";
import { copyToClipboard } from "./clipboard";
import { fileNames, musicItemMenu } from "./song-menus";
import type { SongItem } from "./song-ports";

const store = getDefaultStore();
// The page's text instance, initialised as the window's set-up does.
beforeAll(async () => {
  await providePageClients();
});
afterEach(() => {
  for (const toast of store.get(toastsAtom)) closeToast(toast.id);
  store.set(modalStackAtom, []);
  vi.useRealTimers();
});

describe("formatDuration", () => {
  it.each([
    [null, "--:--"],
    [Number.POSITIVE_INFINITY, "--:--"],
    [Number.NaN, "--:--"],
    [0, "--:--"],
    [-3, "--:--"],
    [59.9, "0:59"],
    [187, "3:07"],
    [3600, "1:00:00"],
    [3723, "1:02:03"],
  ])("%s → %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe("song rows are keyed by platform and id", () => {
  it("items of two platforms sharing an id do not collide; the queue adds the position", () => {
    const a = { platform: "QQ", id: "1" };
    const b = { platform: "酷狗", id: "1" };
    expect(songRowKey(a, 0, false)).not.toBe(songRowKey(b, 1, false));
    expect(songRowKey(a, 0, true)).not.toBe(songRowKey(a, 5, true));
    expect(songRowKey({ platform: "x", id: 7 }, 0, false)).toBe(songRowKey({ platform: "x", id: "7" }, 3, false));
  });
});

describe("song table selection", () => {
  const keys = ["a", "b", "c", "d", "e"];
  const none = { selected: NO_ROWS, anchor: null };
  const sel = (...k: string[]): RowSelection => ({ all: false, keys: new Set(k) });
  it.each([
    [
      "plain click selects the row alone",
      { selected: sel("a", "b"), anchor: 0 },
      2,
      { ctrl: false, shift: false },
      ["c"],
      2,
    ],
    [
      "ctrl toggles and moves the anchor",
      { selected: sel("a"), anchor: 0 },
      2,
      { ctrl: true, shift: false },
      ["a", "c"],
      2,
    ],
    [
      "ctrl on a selected row removes it",
      { selected: sel("a", "c"), anchor: 0 },
      2,
      { ctrl: true, shift: false },
      ["a"],
      2,
    ],
    [
      "shift selects the range and keeps the anchor",
      { selected: sel("a"), anchor: 1 },
      3,
      { ctrl: false, shift: true },
      ["b", "c", "d"],
      1,
    ],
    ["shift upward", { selected: sel(), anchor: 3 }, 1, { ctrl: false, shift: true }, ["b", "c", "d"], 3],
    [
      "ctrl+shift adds the range",
      { selected: sel("e"), anchor: 0 },
      1,
      { ctrl: true, shift: true },
      ["a", "b", "e"],
      0,
    ],
    ["shift without an anchor is a plain click", none, 3, { ctrl: false, shift: true }, ["d"], 3],
  ])("%s", (_name, state, index, mods, selected, anchor) => {
    const next = clickSelection(keys, state, index, mods, true);
    expect(selectedKeys(next.selected, keys).sort()).toEqual(selected);
    expect(next.anchor).toBe(anchor);
  });

  it("with selection off the clicked row is the only one", () => {
    expect(
      selectedKeys(
        clickSelection(keys, { selected: sel("a"), anchor: 0 }, 4, { ctrl: true, shift: true }, false).selected,
        keys,
      ),
    ).toEqual(["e"]);
  });

  it("dragging one row of a selection moves all of it, ascending; an unselected row moves alone", () => {
    expect(draggedIndexes(keys, sel("d", "a", "c"), 3)).toEqual([0, 2, 3]);
    expect(draggedIndexes(keys, sel("a", "c"), 4)).toEqual([4]);
  });

  // Ctrl+A: every row except those clicked out since; the count and the
  // readers (menus, drag) see the same rows as with a set of every key.
  const all = selectAll(keys);
  const click = (
    state: { selected: RowSelection; anchor: number | null },
    index: number,
    ctrl: boolean,
    shift = false,
  ) => clickSelection(keys, state, index, { ctrl, shift }, true);
  it.each([
    ["select-all alone", all, ["a", "b", "c", "d", "e"]],
    ["ctrl takes a row out", click({ selected: all, anchor: 0 }, 1, true).selected, ["a", "c", "d", "e"]],
    [
      "ctrl puts it back",
      click(click({ selected: all, anchor: 0 }, 1, true), 1, true).selected,
      ["a", "b", "c", "d", "e"],
    ],
    [
      "ctrl+shift adds a range over the exclusions",
      click(click(click({ selected: all, anchor: 0 }, 1, true), 3, true), 0, true, true).selected,
      ["a", "b", "c", "d", "e"],
    ],
    [
      "shift after select-all selects the range alone",
      click({ selected: all, anchor: 1 }, 3, false, true).selected,
      ["b", "c", "d"],
    ],
    [
      "a plain click after select-all selects the row alone",
      click({ selected: all, anchor: 1 }, 4, false).selected,
      ["e"],
    ],
  ])("%s", (_name, selection, selected) => {
    expect(selectedKeys(selection, keys)).toEqual(selected);
    expect(selectionSize(selection)).toBe(selected.length);
    expect(keys.filter((key) => isSelected(selection, key, keys))).toEqual(selected);
  });

  it("select-all with exclusions drags its rows; an excluded row moves alone", () => {
    const selection = click({ selected: all, anchor: 0 }, 2, true).selected;
    expect(draggedIndexes(keys, selection, 4)).toEqual([0, 1, 3, 4]);
    expect(draggedIndexes(keys, selection, 2)).toEqual([2]);
  });

  it("after the rows change (a drag sort, a row added) select-all keeps the rows it selected", () => {
    const selection = click({ selected: all, anchor: 0 }, 1, true).selected;
    const reordered = ["e", "x", "d", "c", "b", "a"];
    expect(selectedKeys(selection, reordered)).toEqual(["e", "d", "c", "a"]);
    // A click on the new list counts over the new list: the new row stays out.
    const next = clickSelection(reordered, { selected: selection, anchor: 0 }, 4, { ctrl: true, shift: false }, true);
    expect(selectedKeys(next.selected, reordered)).toEqual(["e", "d", "c", "b", "a"]);
    expect(selectionSize(next.selected)).toBe(5);
  });
});

describe("layout maths", () => {
  it.each([
    ["room below", { top: 100, bottom: 136 }, { top: 0, bottom: 800 }, 5, false, 260],
    ["near the bottom with more room above", { top: 700, bottom: 736 }, { top: 0, bottom: 800 }, 10, true, 260],
    ["short list fits below", { top: 700, bottom: 736 }, { top: 0, bottom: 800 }, 1, false, 56],
    ["clipped by a scrolling ancestor", { top: 300, bottom: 336 }, { top: 250, bottom: 400 }, 10, false, 56],
  ])("select: %s", (_name, trigger, limits, count, upward, maxHeight) => {
    expect(selectPlacement(trigger, limits, count)).toEqual({ upward, maxHeight });
  });

  it.each([
    ["10 px from the right edge", { x: 1270, y: 100 }, { x: 1280 - 240 - 4, y: 100 }],
    ["past the bottom", { x: 10, y: 790 }, { x: 10, y: 800 - 300 - 4 }],
    ["left of the window", { x: -20, y: -5 }, { x: 4, y: 4 }],
  ])("menu clamp: %s", (_name, at, expected) => {
    expect(clampMenu(at, { width: 240, height: 300 }, { width: 1280, height: 800 })).toEqual(expected);
  });

  it.each([
    [100, 0],
    [150, 25],
    [299.4, 100],
    [400, 100],
    [50, 0],
  ])("progress at x=%s is %s", (x, value) => expect(progressAt(x, { left: 100, width: 200 })).toBe(value));

  it("tab indicator sits under the tab in scrolled bar coordinates", () => {
    expect(tabIndicator({ left: 50, top: 10, scrollLeft: 30 }, { left: 120, width: 40, bottom: 42 })).toEqual({
      left: 100,
      width: 40,
      top: 36,
    });
  });

  it("checkbox choice removes or appends", () => {
    expect(toggledChoice(["a", "b"], "a")).toEqual(["b"]);
    expect(toggledChoice(["b"], "a")).toEqual(["b", "a"]);
  });
});

describe("modal stack", () => {
  // Two made-up dialogs: the stack itself does not care what is registered.
  const show = showModal as (name: string, props?: Record<string, unknown>) => void;
  const close = closeModal as (name?: string) => void;
  it("a name already on the stack keeps its first props; closing by name or the top", () => {
    show("A", { n: 1 });
    show("B");
    show("A", { n: 2 });
    expect(store.get(modalStackAtom)).toEqual([
      { name: "A", props: { n: 1 } },
      { name: "B", props: {} },
    ]);
    close();
    expect(store.get(modalStackAtom).map((m) => m.name)).toEqual(["A"]);
    close("A");
    close();
    expect(store.get(modalStackAtom)).toEqual([]);
  });
});

describe("toasts", () => {
  it("a sixth toast pushes the oldest out with its timer; duration 0 stays", () => {
    vi.useFakeTimers();
    const first = showToast("1");
    for (let i = 2; i <= 5; i += 1) showToast(String(i), { duration: 0 });
    showToast("6", { duration: 0 });
    expect(store.get(toastsAtom).map((t) => t.title)).toEqual(["2", "3", "4", "5", "6"]);
    vi.advanceTimersByTime(10_000);
    expect(store.get(toastsAtom)).toHaveLength(5);
    closeToast(first);
    expect(store.get(toastsAtom)).toHaveLength(5);
  });

  it("a positive duration removes the toast", () => {
    vi.useFakeTimers();
    showToast("x", { duration: 1000 });
    vi.advanceTimersByTime(999);
    expect(store.get(toastsAtom)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.get(toastsAtom)).toHaveLength(0);
  });

  it("a failure stays twice as long as a notice unless it names its own duration", () => {
    vi.useFakeTimers();
    showToast("notice");
    showToast("failure", { type: "warn" });
    showToast("until closed", { type: "warn", duration: 0 });
    vi.advanceTimersByTime(DEFAULT_TOAST_MS);
    expect(store.get(toastsAtom).map((t) => t.title)).toEqual(["failure", "until closed"]);
    vi.advanceTimersByTime(FAILURE_TOAST_MS - DEFAULT_TOAST_MS);
    expect(store.get(toastsAtom).map((t) => t.title)).toEqual(["until closed"]);
  });

  it("copying shows 已复制 only when the clipboard took the text", async () => {
    await expect(copyToClipboard("a", { writeText: async () => undefined })).resolves.toBe(true);
    expect(store.get(toastsAtom).map((t) => [t.title, t.type])).toEqual([["已复制", "info"]]);
    await expect(copyToClipboard("a", { writeText: async () => Promise.reject(new Error("denied")) })).resolves.toBe(
      false,
    );
    await expect(copyToClipboard("a", undefined)).resolves.toBe(false);
    expect(store.get(toastsAtom).map((t) => t.type)).toEqual(["info", "warn", "warn"]);
  });
});

describe("song menu", () => {
  const song = { platform: "QQ", id: "9", title: "t", artist: "歌手", album: "专辑" } as SongItem;
  const radio = { platform: "radio-browser", id: "r", title: "FM" } as SongItem;
  providePageService("song-playback", {
    currentMusicAtom: { read: () => null } as never,
    playMusic: vi.fn(),
    playMusicWithReplaceQueue: vi.fn(),
    addNext: vi.fn(),
    removeMusic: vi.fn(),
  });
  const labels = (context: Record<string, unknown>) =>
    musicItemMenu(context).map((item) => (item.type === "separator" ? "—" : item.label));

  it("one song offers its id, artist and album, then play next", () => {
    expect(labels({ musicItems: song })).toEqual(["ID: QQ@9", "歌手: 歌手", "专辑: 专辑", "—", "下一首播放"]);
  });
  it("a radio item offers only play next, plus removal inside the queue", () => {
    expect(labels({ musicItems: [radio, song] })).toEqual(["下一首播放"]);
    expect(labels({ musicItems: [radio, song], sheetId: "__play_queue__" })).toEqual(["下一首播放", "从队列移除"]);
  });

  describe("deleting local files", () => {
    const local = (id: string) => ({ platform: "本地", id, title: `歌 ${id}`, artist: "", album: "" }) as SongItem;
    const [gone, kept] = [local("a"), local("b")];
    const library = { removeFromAllSheets: vi.fn() };
    const trashLocalFiles = vi.fn();
    providePageService("song-library", library as never);
    providePageService("song-files", { trashLocalFiles });
    const confirmDelete = async (items: SongItem[]) => {
      const entry = musicItemMenu({ musicItems: items }).find(
        (item) => item.type !== "separator" && item.id === "delete-file",
      );
      if (entry?.type === "separator" || !entry?.onClick) throw new Error("no delete entry");
      entry.onClick();
      const [modal] = store.get(modalStackAtom);
      expect(modal.props.message).toBe(
        items.length === 1
          ? "确定要删除本地文件吗？文件将移至回收站，同时从所有歌单中移除。"
          : `确定要删除 ${items.length} 个本地文件吗？文件将移至回收站，同时从所有歌单中移除。`,
      );
      return (modal.props.onConfirm as () => Promise<void>)();
    };
    afterEach(() => vi.clearAllMocks());

    it.each([
      ["the file's name, not the title", [{ ...gone, localPath: "/music/Jazz/night.mp3" }], "night.mp3"],
      ["the title when the path is unknown", [gone], "歌 a"],
      [
        "three names, then an ellipsis",
        ["1", "2", "3", "4"].map((id) => ({ ...local(id), localPath: `/m/${id}.flac` })),
        "1.flac、2.flac、3.flac、…",
      ],
    ])("the confirmation names the files: %s", (_, items, names) => {
      expect(fileNames(items)).toBe(names);
    });
    it("is offered only when every song is a local file", () => {
      expect(labels({ musicItems: [gone, kept] })).toContain("删除本地文件");
      expect(labels({ musicItems: [gone, song] })).not.toContain("删除本地文件");
    });
    it("only songs whose file went leave the sheets and the queue; the rest are named in a warning", async () => {
      trashLocalFiles.mockResolvedValue({ trashed: [gone], failed: [{ item: kept, reason: "文件不存在" }] });
      await confirmDelete([gone, kept]);
      expect(trashLocalFiles).toHaveBeenCalledWith([gone, kept]);
      expect(library.removeFromAllSheets).toHaveBeenCalledWith([gone]);
      expect(pageService("song-playback")!.removeMusic).toHaveBeenCalledWith([gone]);
      expect(store.get(toastsAtom).map((t) => [t.type, t.title, t.description])).toEqual([
        ["warn", "1 个文件未能移至回收站，已保留在原处", "「歌 b」：文件不存在"],
      ]);
    });
    it("a request that failed as a whole removes nothing and keeps the dialog open", async () => {
      trashLocalFiles.mockRejectedValue(new Error("bridge down"));
      await expect(confirmDelete([gone])).rejects.toThrow("bridge down");
      expect(library.removeFromAllSheets).not.toHaveBeenCalled();
      expect(store.get(toastsAtom).map((t) => [t.title, t.description])).toEqual([["移至回收站失败", "bridge down"]]);
    });
  });
});
