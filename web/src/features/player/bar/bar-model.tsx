// The player bar's hooks over the player atoms, its drawer flag, the speed and
// volume maths and the repeat-mode buttons.
import { atom, createStore, useAtomValue } from "jotai";
import { Repeat, Repeat1, Shuffle, type LucideIcon } from "lucide-react";
import { RepeatMode } from "@/shared/music/records";
import {
  associatedLyricAtom,
  currentMusicAtom,
  lyricStateAtom,
  playbackSourceAtom,
  playerStateAtom,
  playerStore,
  playQueueAtom,
  progressAtom,
  qualityAtom,
  repeatModeAtom,
  speedAtom,
  volumeAtom,
} from "../service/player-atoms";

const opts = { store: playerStore };
export const useCurrentMusic = () => useAtomValue(currentMusicAtom, opts);
export const useProgress = () => useAtomValue(progressAtom, opts);
export const usePlayerState = () => useAtomValue(playerStateAtom, opts);
export const useRepeatMode = () => useAtomValue(repeatModeAtom, opts);
export const usePlayQueue = () => useAtomValue(playQueueAtom, opts);
export const useLyricState = () => useAtomValue(lyricStateAtom, opts);
export const useVolume = () => useAtomValue(volumeAtom, opts);
export const useSpeed = () => useAtomValue(speedAtom, opts);
export const useQuality = () => useAtomValue(qualityAtom, opts);
export const useAssociatedLyric = () => useAtomValue(associatedLyricAtom, opts);
export const usePlaybackSource = () => useAtomValue(playbackSourceAtom, opts);

// The queue drawer's open flag lives in a store of its own.
export const queueDrawerStore = createStore();
export const queueDrawerOpenAtom = atom(false);
export const toggleQueueDrawer = () =>
  queueDrawerStore.set(queueDrawerOpenAtom, !queueDrawerStore.get(queueDrawerOpenAtom));
export const closeQueueDrawer = () => queueDrawerStore.set(queueDrawerOpenAtom, false);
export const useQueueDrawerOpen = () => useAtomValue(queueDrawerOpenAtom, { store: queueDrawerStore });

export const SPEED_MIN = 0.25;
export const SPEED_MAX = 3;
export const SPEED_SPAN = SPEED_MAX - SPEED_MIN;
export const SPEED_WHEEL_STEP = 0.25;
export const VOLUME_WHEEL_STEP = 0.02;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const toTwentieth = (value: number) => Math.round(value * 20) / 20;

/** The rate for a slider fraction (0 at the bottom, 1 at the top). */
export const speedAtFraction = (fraction: number) => toTwentieth(SPEED_MIN + clamp(fraction, 0, 1) * SPEED_SPAN);
export const speedFraction = (rate: number) => clamp((rate - SPEED_MIN) / SPEED_SPAN, 0, 1);
/** One wheel notch: `direction` +1 up, -1 down. */
export const speedAfterWheel = (rate: number, direction: number) =>
  toTwentieth(clamp(rate + direction * SPEED_WHEEL_STEP, SPEED_MIN, SPEED_MAX));
export const volumeAfterWheel = (volume: number, direction: number) =>
  clamp(Math.round((volume + direction * VOLUME_WHEEL_STEP) * 100) / 100, 0, 1);
/** The value of a vertical track for a pointer at `y`. */
export const trackFraction = (y: number, track: { top: number; bottom: number; height: number }) =>
  track.height > 0 ? clamp((track.bottom - y) / track.height, 0, 1) : 0;

/** 2x, 1.5x, 1.25x. */
export function formatSpeed(rate: number): string {
  if (Number.isInteger(rate)) return `${rate}x`;
  if (Math.abs(rate * 10 - Math.round(rate * 10)) < 1e-9) return `${rate.toFixed(1)}x`;
  return `${rate.toFixed(2)}x`;
}

/** Mute toggling: at 0 restore the remembered volume (1 when none), else remember and mute. */
export function muteToggle(volume: number, remembered: number | null): { volume: number; remembered: number | null } {
  if (volume === 0) return { volume: remembered ?? 1, remembered };
  return { volume: 0, remembered: volume };
}

/** Speed toggling between 1 and the remembered rate. */
export function speedToggle(rate: number, remembered: number | null): { rate: number; remembered: number | null } {
  if (Math.abs(rate - 1) <= 0.01) return { rate: remembered ?? 1, remembered };
  return { rate: 1, remembered: rate };
}

export const REPEAT_MODE_BUTTONS: Record<RepeatMode, { Icon: LucideIcon; tipKey: string; next: RepeatMode }> = {
  [RepeatMode.Queue]: { Icon: Repeat, tipKey: "playback.repeat_queue", next: RepeatMode.Shuffle },
  [RepeatMode.Shuffle]: { Icon: Shuffle, tipKey: "playback.repeat_shuffle", next: RepeatMode.Loop },
  [RepeatMode.Loop]: { Icon: Repeat1, tipKey: "playback.repeat_loop", next: RepeatMode.Queue },
};

export { DesktopLyricIcon } from "@/shared/ui/desktop-lyric-icon";
