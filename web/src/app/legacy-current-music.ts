// The current track of the older storage layout moves to its present key.
import type { MusicItem } from "@/shared/music/records";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS, type LocalTextStore } from "@/shared/store/local-keys";

/** Moves the legacy current track to its present key once, then drops the old key. */
export function migrateLegacyCurrentMusic(
  storage: Pick<LocalTextStore, "getItem" | "removeItem"> = localStorage,
): void {
  const legacy = storage.getItem(LOCAL_KEYS.legacyCurrentMusic);
  if (legacy !== null) {
    try {
      const parsed = JSON.parse(legacy) as MusicItem;
      const current = LOCAL_KEYS.playerCurrentMusic;
      if (LocalJsonStorage.get(current) === null) LocalJsonStorage.set(current, parsed);
    } catch {
      // An unreadable legacy entry is dropped.
    }
  }
  storage.removeItem(LOCAL_KEYS.legacyCurrentMusic);
}
