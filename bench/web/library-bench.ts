// Page-side figures of the music library and the play queue:
//  - music-sheet.json with one sheet of 100,000 songs: filling it, saving it,
//    loading it in a fresh store and opening the sheet;
//  - adding 10,000 songs to the play queue at once, into queues of growing
//    length (a quadratic step would show as time growing with the queue).
// Each step reports its time, the longest stall of the page's event loop and
// the page's JS heap (Chromium's precise memory figures). Runs in any page;
// outside the desktop shell it installs the same host stand-in as the service
// layer's page benchmark (file commands kept in memory, answers on the next task).
import { JsonFileStore } from "@/shared/store/json-file-store";
import { benchSongs, installBenchHost, type BenchHost } from "./bench-host";
import { MusicSheetStore, SHEET_LIMIT_MESSAGE, defaultMusicSheetFile } from "@/features/library/store/music-sheet-store";
import type { MusicSheetFile } from "@/features/library/model/sheet-types";
import { createMusicSheetService } from "@/features/library/service/library-bridges";
import { createPlayQueueBridge } from "@/features/library/client/music-sheet-client";
import { PlayQueue } from "@/features/player/queue/play-queue";

let host: BenchHost = { files: new Map(), logLines: [], requests: [] };



type MemoryInfo = { usedJSHeapSize: number };
const heap = (): number => (performance as unknown as { memory?: MemoryInfo }).memory?.usedJSHeapSize ?? 0;
const mib = (bytes: number): number => Math.round((bytes / 1048576) * 10) / 10;
const ms = (value: number): number => Math.round(value * 10) / 10;

interface StepFigure {
  step: string;
  ms: number;
  maxStallMs: number;
  heapBeforeMiB: number;
  heapPeakMiB: number;
  heapAfterMiB: number;
}

/** Time, longest event-loop gap and JS heap (sampled every turn) while `work` runs. */
async function measure<T>(step: string, work: () => Promise<T>): Promise<{ figure: StepFigure; result: T }> {
  let last = performance.now();
  let maxStall = 0;
  let peak = heap();
  let running = true;
  const before = heap();
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    maxStall = Math.max(maxStall, now - last);
    last = now;
    peak = Math.max(peak, heap());
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const start = performance.now();
  const result = await work();
  const elapsed = performance.now() - start;
  peak = Math.max(peak, heap());
  running = false;
  channel.port1.close();
  maxStall = Math.max(maxStall, performance.now() - last);
  return {
    figure: {
      step,
      ms: ms(elapsed),
      maxStallMs: ms(maxStall),
      heapBeforeMiB: mib(before),
      heapPeakMiB: mib(peak),
      heapAfterMiB: mib(heap()),
    },
    result,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

export async function runPageBench(folder: string): Promise<unknown> {
  const standIn = !window.__QIRVO_IPC__;
  if (standIn) host = installBenchHost();
  const path = `${folder}/qirvo-player-data/music-sheet.json`;
  const figures: StepFigure[] = [];
  const newStore = () => new MusicSheetStore(new JsonFileStore<MusicSheetFile>(() => path, () => defaultMusicSheetFile(), { ready: async () => {} }));

  // 1. One sheet of 100,000 songs.
  const writer = new MusicSheetStore(
    new JsonFileStore<MusicSheetFile>(() => path, () => defaultMusicSheetFile(), { ready: async () => {} }),
  );
  const sheet = await writer.createSheet({ title: "十万首" });
  const hundredThousand = benchSongs(100_000, "s");
  figures.push((await measure("add 100,000 songs to one sheet", () => writer.addMusic(sheet.id, hundredThousand))).figure);
  // The sheet is at the real limit now (the unit tests use a small one): one
  // more song is refused with the limit's message.
  const refused = await measure("add one song to the full sheet (refused)", () =>
    writer.addMusic(sheet.id, benchSongs(1, "over")).then(
      () => "accepted",
      (error: unknown) => String((error as Error).message),
    ),
  );
  figures.push(refused.figure);
  if (refused.result !== SHEET_LIMIT_MESSAGE) throw new Error(`the full sheet answered: ${refused.result}`);
  const writerFile = (writer as unknown as { document: JsonFileStore<MusicSheetFile> }).document;
  figures.push((await measure("save music-sheet.json", () => writerFile.flushPending())).figure);
  const documentBytes = new TextEncoder().encode(host.files.get(path) ?? "").length;
  writer.dispose();
  await settle();

  // 2. A fresh page's first use: load and open the sheet.
  const reader = newStore();
  figures.push((await measure("load music-sheet.json (first call)", () => reader.getAllSheets())).figure);
  const opened = await measure("open the 100,000-song sheet", () => reader.getSheetDetail(sheet.id));
  figures.push(opened.figure);
  const listed = opened.result?.musicList.length ?? 0;
  reader.dispose();
  await settle();

  // 3. Adding 10,000 songs to the queue at once, into queues of growing length.
  const queueFigures: StepFigure[] = [];
  for (const existing of [0, 45_000, 90_000]) {
    const store = newStore();
    const queue = new PlayQueue({
      store: createPlayQueueBridge(createMusicSheetService(store)),
      storage: { get: () => null, remove: () => {} },
    });
    queue.setQueue(benchSongs(existing, "q"), { playIndex: existing > 0 ? 0 : -1 });
    await queue.whenStored();
    const adding = benchSongs(10_000, "n");
    let syncMs = 0;
    const append = await measure(`queue of ${existing}: append 10,000`, async () => {
      const start = performance.now();
      queue.append(adding);
      syncMs = performance.now() - start;
      await queue.whenStored();
    });
    queueFigures.push({ ...append.figure, step: `${append.figure.step} (in memory ${ms(syncMs)} ms, then stored)` });
    const next = benchSongs(10_000, "x");
    const addNext = await measure(`queue of ${existing + 10_000}: add 10,000 as next`, async () => {
      const start = performance.now();
      queue.addNext(next);
      syncMs = performance.now() - start;
      await queue.whenStored();
    });
    queueFigures.push({ ...addNext.figure, step: `${addNext.figure.step} (in memory ${ms(syncMs)} ms, then stored)` });
    store.dispose();
    await settle();
  }

  return {
    host: standIn ? "stand-in" : "desktop shell",
    documentBytes,
    listed,
    sheet: figures,
    queue: queueFigures,
  };
}

(window as unknown as { runPageBench: typeof runPageBench }).runPageBench = runPageBench;
