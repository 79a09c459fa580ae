// What the import dialog needs from outside this feature: the reader of LX
// Music playlist files, which the main window's wiring provides.
import type { MusicItem } from "@/shared/music/records";

export interface LxPlaylistLike {
  name: string;
  musicItems: MusicItem[];
  skipped: number;
}

/** Rejects with a RangeError when the file (or its decompressed content) is too large. */
export type LxPlaylistReader = (file: File) => Promise<LxPlaylistLike[]>;

declare module "@/shared/services" {
  interface PageServiceMap {
    "lx-playlist-reader": LxPlaylistReader;
  }
}

export {};
