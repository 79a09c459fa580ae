// What the player feature offers the rest of the main window.
export * from "./service/player-atoms";
export type * from "./service/player-types";
export type { PlayerSeams } from "./service/player-seams";
import "./service/page-service";
