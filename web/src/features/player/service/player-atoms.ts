// The player's shared state. The player service writes these atoms; the
// player bar, the full-screen player and the publisher read them. They live
// in jotai's default store, so components read them with `useAtomValue`
// without a provider and plain code with `playerStore.get`/`sub`.
import { atom, getDefaultStore } from "jotai";
import {
  DEFAULT_QUALITY,
  DEFAULT_REPEAT_MODE,
  PlayerState,
  type MusicItem,
  type Quality,
  type RepeatMode,
  type SlimMusicItem,
} from "@/shared/music/records";
import type { LyricState, PlaybackProgress, PlaybackSourceInfo } from "./player-types";

export const playerStore = getDefaultStore();

export const currentMusicAtom = atom<SlimMusicItem | null>(null);
export const playQueueAtom = atom<readonly SlimMusicItem[]>([]);
export const playerStateAtom = atom<PlayerState>(PlayerState.None);
export const repeatModeAtom = atom<RepeatMode>(DEFAULT_REPEAT_MODE);
export const progressAtom = atom<PlaybackProgress>({ currentTime: 0, duration: Infinity });
export const volumeAtom = atom<number>(1);
export const speedAtom = atom<number>(1);
export const qualityAtom = atom<Quality>(DEFAULT_QUALITY);
export const lyricStateAtom = atom<LyricState | null>(null);
export const associatedLyricAtom = atom<MusicItem | null>(null);
export const playbackSourceAtom = atom<PlaybackSourceInfo | null>(null);
