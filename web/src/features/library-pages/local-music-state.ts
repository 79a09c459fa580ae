// The local music page's state, one set per window: the library items, the
// loading flag, the running scan and the minimum duration, started at the first
// mount and kept in step with the library's notices.
import { atom, getDefaultStore, useAtomValue } from "jotai";
import { useEffect } from "react";
import type { MusicItem } from "@/shared/music/records";
import { appConfig } from "@/shared/config/config-client";
import { pageService } from "@/shared/services";

export const localItemsAtom = atom<MusicItem[]>([]);
export const localLoadingAtom = atom(true);
/** The running scan: its phase and, while parsing, how many of the files to parse are done; null while none runs. */
export interface ScanStep {
  phase: string;
  scanned: number;
  total: number;
}
export const localScanAtom = atom<ScanStep | null>(null);
export const minDurationAtom = atom(0);

const RELOAD_DELAY_MS = 200;
const store = getDefaultStore();
let started = false;
let loadNumber = 0;

function readMinDuration(): number {
  const value = Number(appConfig().getSetting("localMusic.minDurationSec"));
  return Number.isFinite(value) ? value : 0;
}

async function loadAll(): Promise<void> {
  const library = pageService("local-music");
  const mine = ++loadNumber;
  try {
    if (!library) throw new Error("本地音乐服务不可用");
    const items = await library.getAllMusicItems();
    if (mine === loadNumber) store.set(localItemsAtom, items);
  } catch (error) {
    if (mine === loadNumber) console.error("[LocalMusicPage] load all music items error:", error);
  } finally {
    if (mine === loadNumber) store.set(localLoadingAtom, false);
  }
}

function start(): void {
  if (started) return;
  started = true;
  store.set(minDurationAtom, readMinDuration());
  appConfig().onConfigUpdated((patch) => {
    if ("localMusic.minDurationSec" in patch) store.set(minDurationAtom, readMinDuration());
  });
  const library = pageService("local-music");
  let timer: ReturnType<typeof setTimeout> | undefined;
  library?.onLibraryChanged(() => {
    clearTimeout(timer);
    timer = setTimeout(() => void loadAll(), RELOAD_DELAY_MS);
  });
  library?.onScanProgress(({ phase, scanned, total }) =>
    store.set(localScanAtom, phase === "done" ? null : { phase, scanned, total }),
  );
  void loadAll();
}

export function useLocalMusicState() {
  useEffect(start, []);
  return {
    items: useAtomValue(localItemsAtom),
    loading: useAtomValue(localLoadingAtom),
    scan: useAtomValue(localScanAtom),
    minDuration: useAtomValue(minDurationAtom),
  };
}
