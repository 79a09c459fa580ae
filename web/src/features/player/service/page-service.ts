// The player offered to the other features of the main window as the
// in-page service "player".
import type { PlayerServiceApi } from "./player-types";

declare module "@/shared/services" {
  interface PageServiceMap {
    player: PlayerServiceApi;
  }
}

export {};
