// What the player feature offers the rest of the main window.
export * from "./service/player-atoms";
export type * from "./service/player-types";
export type * from "./service/player-seams";
export { PlayerService, type PlayerDeps, type PlayerSettings } from "./service/player-service";
export {
  publishAppState,
  DESKTOP_MEDIA_COMMAND_EVENT,
  type DesktopMediaChannel,
  type MediaState,
} from "./service/publish-app-state";
export { createMainAudio, type MainAudio } from "./audio/main-audio";
export { PlayerBar, Progress } from "./bar/player-bar";
export { QueueDrawer } from "./bar/queue-drawer";
export {
  REPEAT_MODE_BUTTONS,
  useAssociatedLyric,
  useCurrentMusic,
  useLyricState,
  usePlayerState,
  useProgress,
  useRepeatMode,
} from "./bar/bar-model";
export { PlayQueue, applyRepeatMode, type StoredPlayQueue } from "./queue/play-queue";
import "./service/page-service";
