// What the import dialog needs from outside this feature: the reader of LX
// Music playlist files, which the main window's wiring provides.
import type { MusicItem } from "@/shared/music/records";

export interface LxPlaylistLike {
  name: string;
  musicItems: MusicItem[];
  skipped: number;
}

/**
 * Asks for a playlist file and reads it; null when the user cancels. Rejects
 * with a RangeError when the file (or its decompressed content) is too large.
 */
export type LxPlaylistReader = () => Promise<LxPlaylistLike[] | null>;

declare module "@/shared/services" {
  interface PageServiceMap {
    "lx-playlist-reader": LxPlaylistReader;
  }
}

export {};
