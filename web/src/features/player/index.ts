// What the player feature offers the rest of the main window.
export * from "./service/player-atoms";
export type * from "./service/player-types";
export type * from "./service/player-seams";
export { PlayerService, type PlayerDeps, type PlayerSettings } from "./service/player-service";
export { publishAppState, DESKTOP_MEDIA_COMMAND_EVENT, type DesktopMediaChannel, type MediaState } from "./service/publish-app-state";
export { mainAudioController } from "./services/main-audio";
import "./service/page-service";
