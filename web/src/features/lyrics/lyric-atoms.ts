// The main window's lyric state, written only by the lyric manager.
import { atom } from "jotai";
import type { MusicItem } from "@/shared/music/records";
import type { LrcParser, LyricItem } from "./lrc-parser";

export interface LyricState {
  parser: LrcParser;
  currentLrc: LyricItem | undefined;
}

/** The current track's lyric, or null while it has none. */
export const lyricStateAtom = atom<LyricState | null>(null);

/** The item whose lyric the user linked to the current track, or null. */
export const associatedLyricAtom = atom<MusicItem | null>(null);
