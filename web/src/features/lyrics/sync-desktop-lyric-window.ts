// Keeps the desktop lyric window in line with its three settings for the life
// of the main window: sent once at start, then whenever one of them changes,
// whoever changed it (settings page, lyric toolbar, mini card, tray).
import { appConfig, type ConfigClient } from "@/shared/config/config-client";
import { systemUtilClient } from "@/shared/system/clients";
import type { LyricWindowSyncState } from "@/shared/system/system-util-service";

const KEYS = {
  enabled: "lyric.enableDesktopLyric",
  alwaysOnTop: "lyric.alwaysOnTop",
  locked: "lyric.lockLyric",
} as const;

type Field = keyof typeof KEYS;

function defaultSend(state: LyricWindowSyncState): void {
  systemUtilClient().syncLyricWindow(state.enabled, state.alwaysOnTop, state.locked);
}

/** Call once the settings client is set up; answers the removal function. */
export function syncDesktopLyricWindow(
  client: ConfigClient = appConfig(),
  send: (state: LyricWindowSyncState) => void = defaultSend,
): () => void {
  const record: LyricWindowSyncState = {
    enabled: client.getSetting(KEYS.enabled) === true,
    alwaysOnTop: client.getSetting(KEYS.alwaysOnTop) === true,
    locked: client.getSetting(KEYS.locked) === true,
  };
  send({ ...record });
  return client.onConfigUpdated((patch) => {
    let changed = false;
    for (const field of Object.keys(KEYS) as Field[]) {
      const key = KEYS[field];
      if (!Object.prototype.hasOwnProperty.call(patch, key)) continue;
      const value = patch[key] === true;
      if (value !== record[field]) {
        record[field] = value;
        changed = true;
      }
    }
    if (changed) send({ ...record });
  });
}
