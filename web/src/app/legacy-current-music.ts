// The current track of the older storage layout moves to its present key.
import { LocalJsonStorage } from "@/shared/stores/local-json-storage";

export const LEGACY_CURRENT_MUSIC_KEY = "currentMusic";
export const CURRENT_MUSIC_KEY = "player.currentMusic";

/** Moves the legacy current track to its present key once, then drops the old key. */
export function migrateLegacyCurrentMusic(storage: Pick<Storage, "getItem" | "removeItem"> = localStorage): void {
  const legacy = storage.getItem(LEGACY_CURRENT_MUSIC_KEY);
  if (legacy !== null) {
    try {
      const parsed: unknown = JSON.parse(legacy);
      if (LocalJsonStorage.get(CURRENT_MUSIC_KEY) === null) LocalJsonStorage.set(CURRENT_MUSIC_KEY, parsed);
    } catch {
      // An unreadable legacy entry is dropped.
    }
  }
  storage.removeItem(LEGACY_CURRENT_MUSIC_KEY);
}
