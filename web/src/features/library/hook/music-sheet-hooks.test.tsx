// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createStore } from "jotai";
import { fileStore } from "@/testing/node-files";
import { makeTempDir } from "@/testing/temp-dir";
import type { MusicItem } from "@/shared/music/records";
import type { MusicSheetFile } from "../model/sheet-types";
import { MusicSheetStore, defaultMusicSheetFile } from "../store/music-sheet-store";
import { MusicSheetClient } from "../client/music-sheet-client";
import { createMusicSheetHooks } from "./music-sheet-hooks";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let cleanup: () => Promise<void>;
let store: MusicSheetStore;
let client: MusicSheetClient;
let root: Root;
let host: HTMLElement;

beforeEach(async () => {
  const temp = await makeTempDir();
  cleanup = temp.cleanup;
  store = new MusicSheetStore(
    fileStore<MusicSheetFile>(join(temp.dir, "music-sheet.json"), () => defaultMusicSheetFile()),
  );
  await store.addMusic("favorite", [
    { platform: "qq", id: "7", title: "t", artist: "", album: "", duration: null, artwork: null },
  ]);
  client = new MusicSheetClient(store, createStore());
  await client.setup();
  host = document.createElement("div");
  root = createRoot(host);
});
afterEach(async () => {
  act(() => root.unmount());
  store.dispose();
  await cleanup();
});

describe("sheet hooks", () => {
  it('a favourite stored with id "7" answers for the number 7 and follows changes', async () => {
    const hooks = createMusicSheetHooks(client);
    const item = { platform: "qq", id: 7 };
    function Probe() {
      const favorite = hooks.useMusicIsFavorite(item);
      const sheets = hooks.useMusicSheetList();
      return createElement("span", null, `${favorite}:${sheets.length}`);
    }
    act(() => root.render(createElement(Probe)));
    expect(host.textContent).toBe("true:1");
    await act(async () => client.removeMusicFromFavorite({ ...item, id: "7" } as unknown as MusicItem));
    expect(host.textContent).toBe("false:1");
  });
});
