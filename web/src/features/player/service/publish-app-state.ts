// What the main window tells the other windows and the desktop about the
// player, and the player commands it takes from them.
//
// The lyric and mini-mode windows get partial updates of the snapshot on the
// cross-window bus and a full snapshot on request. On Linux and macOS the
// desktop's media controls are fed through `desktop_media_update` (MPRIS on
// Linux) and answer with `desktop-media-command`; the page never touches the
// web view's own Media Session there, which would register a second player.
import { PlayerState, RepeatMode, type MusicItem, type SlimMusicItem } from "@/shared/music/records";
import type { AppState } from "@/shared/sync/app-sync";
import {
  currentMusicAtom,
  lyricStateAtom,
  playerStateAtom,
  playerStore,
  progressAtom,
  repeatModeAtom,
  volumeAtom,
} from "./player-atoms";
import type { FavoriteLookup } from "./player-seams";
import type { LyricState, PlayerServiceApi } from "./player-types";

export const PUBLISH_INTERVAL_MS = 1_000;
export const VOLUME_STEP = 0.05;
export const DESKTOP_MEDIA_COMMAND_EVENT = "desktop-media-command";

/** The cross-window transport of the main window ("@infra/app-sync"). */
export interface AppStateTransport {
  syncAppState(state: AppState): void;
  setSnapshotProvider(provider: () => AppState): void;
  onCommand(command: string, handler: (data: unknown, from: string) => void): unknown;
}

/** The desktop's media controls (Linux, macOS): the state out, commands in. */
export interface DesktopMediaChannel {
  update(state: MediaState): Promise<unknown>;
  onCommand(handler: (payload: unknown) => void): unknown;
}

export interface MediaState {
  title?: string;
  artist?: string;
  album?: string;
  duration?: number | null;
  status: "playing" | "paused" | "stopped";
  position?: number;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    MediaState: MediaState;
  }
}

export interface PublishOptions {
  player: PlayerServiceApi;
  transport: AppStateTransport;
  favorites?: FavoriteLookup;
  /** Present only where the desktop's controls are ours to feed (Linux, macOS). */
  desktopMedia?: DesktopMediaChannel;
  /** The full record of the current item (for favourites). */
  currentItem: () => MusicItem | null;
}

/**
 * Sends at most one value per interval: a change at least `interval` after
 * the last sent one goes at once; an earlier one waits for the rest of the
 * interval, each newer held value replacing the older.
 */
export function createThrottle<T>(
  interval: number,
  send: (value: T) => void,
  now: () => number = Date.now,
): (value: T) => void {
  let lastSent = -Infinity;
  let held: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    timer = null;
    if (!held) return;
    const { value } = held;
    held = null;
    lastSent = now();
    send(value);
  };
  return (value: T) => {
    const wait = lastSent + interval - now();
    if (wait <= 0 && !timer) {
      lastSent = now();
      send(value);
      return;
    }
    held = { value };
    timer ??= setTimeout(flush, Math.max(0, wait));
  };
}

const PLAYER_COMMANDS = [
  "play/pause",
  "skip-next",
  "skip-previous",
  "volume-up",
  "volume-down",
  "set-repeat-mode",
  "like/dislike",
] as const;
export type PlayerCommand = (typeof PLAYER_COMMANDS)[number];
const REPEAT_MODES = new Set<string>(Object.values(RepeatMode));
const WINDOW_LABELS = new Set(["main", "lyric", "minimode"]);

/**
 * The checked form of a bus command's data: the mode for `set-repeat-mode`,
 * null for the commands that take none, or undefined for data that must be
 * ignored (an unknown mode, data where none belongs, an unknown sender).
 */
export function checkCommandData(command: PlayerCommand, data: unknown, from: unknown): RepeatMode | null | undefined {
  if (typeof from !== "string" || !WINDOW_LABELS.has(from)) return undefined;
  if (command === "set-repeat-mode")
    return typeof data === "string" && REPEAT_MODES.has(data) ? (data as RepeatMode) : undefined;
  return data === undefined || data === null ? null : undefined;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));
/** Volume steps stay on the 0.05 grid despite binary fractions (0.95 + 0.05 is 1). */
const stepVolume = (volume: number, delta: number) => clamp01(Math.round((volume + delta) * 1000) / 1000);

function runPlayerCommand(command: PlayerCommand, data: RepeatMode | null, options: PublishOptions): void {
  const { player } = options;
  const store = playerStore;
  switch (command) {
    case "play/pause":
      void player.togglePlayPause();
      break;
    case "skip-next":
      void player.skipToNext();
      break;
    case "skip-previous":
      void player.skipToPrev();
      break;
    case "volume-up":
      player.setVolume(stepVolume(store.get(volumeAtom), VOLUME_STEP));
      break;
    case "volume-down":
      player.setVolume(stepVolume(store.get(volumeAtom), -VOLUME_STEP));
      break;
    case "set-repeat-mode":
      if (data) player.setRepeatMode(data);
      break;
    case "like/dislike": {
      const item = options.currentItem();
      if (item && options.favorites)
        void options.favorites
          .toggleFavorite(item)
          .catch((error) => console.warn("[player] like/dislike failed:", error));
      break;
    }
  }
}

/** The desktop controls' commands; anything malformed is ignored. */
export function runDesktopMediaCommand(payload: unknown, player: PlayerServiceApi): void {
  if (!payload || typeof payload !== "object") return;
  const { action, position } = payload as { action?: unknown; position?: unknown };
  switch (action) {
    case "play":
      void player.resume();
      break;
    case "pause":
      player.pause();
      break;
    case "toggle":
      void player.togglePlayPause();
      break;
    case "next":
      void player.skipToNext();
      break;
    case "previous":
      void player.skipToPrev();
      break;
    case "seek":
      if (typeof position === "number" && Number.isFinite(position)) player.seekTo(Math.max(0, position));
      break;
  }
}

function lyricItems(state: LyricState | null): unknown[] | null {
  try {
    return state?.parser?.getLyricItems() ?? null;
  } catch {
    return null;
  }
}

/** Installs the publication, the snapshot provider and the player commands. */
export function publishAppState(options: PublishOptions): () => void {
  const { transport, favorites, desktopMedia } = options;
  const store = playerStore;
  const send = (state: AppState) => {
    try {
      transport.syncAppState(state);
    } catch {
      // Sending never disturbs the player.
    }
  };
  const isFavorite = (item: SlimMusicItem | null) => !!item && !!favorites?.isFavorite(item);
  const musicItem = () => store.get(currentMusicAtom);
  const removers: Array<() => void> = [];

  removers.push(
    store.sub(currentMusicAtom, () => {
      const item = musicItem();
      send({ musicItem: item, isFavorite: isFavorite(item) });
    }),
    store.sub(playerStateAtom, () => send({ playerState: store.get(playerStateAtom) })),
    store.sub(repeatModeAtom, () => send({ repeatMode: store.get(repeatModeAtom) })),
  );
  let lastParser: unknown = undefined;
  removers.push(
    store.sub(lyricStateAtom, () => {
      const state = store.get(lyricStateAtom);
      const update: AppState = { currentLrc: state?.currentLrc ?? null };
      const parser = state?.parser ?? null;
      if (parser !== lastParser) {
        lastParser = parser;
        update.fullLyric = lyricItems(state);
      }
      send(update);
    }),
  );
  if (favorites) removers.push(favorites.onChange(() => send({ isFavorite: isFavorite(musicItem()) })));
  const sendProgress = createThrottle(PUBLISH_INTERVAL_MS, (progress: unknown) => send({ progress }));
  removers.push(store.sub(progressAtom, () => sendProgress(store.get(progressAtom))));

  for (const command of PLAYER_COMMANDS) {
    transport.onCommand(command, (data, from) => {
      const checked = checkCommandData(command, data, from);
      if (checked === undefined) {
        console.warn("[player] ignored command", command, "with malformed data from", from);
        return;
      }
      runPlayerCommand(command, checked, options);
    });
  }

  if (desktopMedia) {
    desktopMedia.onCommand((payload) => runDesktopMediaCommand(payload, options.player));
    const sendMedia = createThrottle(PUBLISH_INTERVAL_MS, () => {
      void desktopMedia
        .update(mediaStateOf(options.currentItem(), store.get(playerStateAtom), store.get(progressAtom)))
        .catch(() => {});
    });
    const onChange = () => sendMedia(undefined);
    removers.push(
      store.sub(currentMusicAtom, onChange),
      store.sub(playerStateAtom, onChange),
      store.sub(progressAtom, onChange),
    );
    onChange();
  }

  const snapshot = (): AppState => {
    const item = musicItem();
    const lyric = store.get(lyricStateAtom);
    return {
      musicItem: item,
      playerState: store.get(playerStateAtom),
      repeatMode: store.get(repeatModeAtom),
      progress: store.get(progressAtom),
      currentLrc: lyric?.currentLrc ?? null,
      fullLyric: lyricItems(lyric),
      isFavorite: isFavorite(item),
    };
  };
  send(snapshot());
  transport.setSnapshotProvider(snapshot);
  return () => removers.forEach((remove) => remove());
}

/** The desktop's view of the player. */
export function mediaStateOf(
  item: MusicItem | SlimMusicItem | null,
  state: PlayerState,
  progress: { currentTime: number; duration: number },
): MediaState {
  const status = state === PlayerState.Playing ? "playing" : item ? "paused" : "stopped";
  return {
    title: item?.title || undefined,
    artist: item?.artist || undefined,
    album: item?.album || undefined,
    duration: Number.isFinite(progress.duration) ? progress.duration : null,
    status,
    position: progress.currentTime,
  };
}
