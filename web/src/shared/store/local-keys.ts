// Every key the pages keep in local storage (shared by the windows, kept
// across restarts): one line each, with the value stored under it and the
// part that owns it. Values are JSON text unless the line says otherwise.
// The key strings and value formats are users' stored data: they never change.
// (boot-guard/theme-cache.js reads "themepack-cache" before any module runs.)
import type { MusicItem, Quality, RepeatMode } from "../music/records";

declare const stored: unique symbol;

/** A local-storage key; its value's type travels with it (a type only). */
export type LocalKey<T = unknown> = string & { readonly [stored]: T };

const key = <T>(name: string) => name as LocalKey<T>;

/** A feature's own record, in the form that feature defines. */
type OwnRecord = object;

export const LOCAL_KEYS = {
  playerVolume: key<number>("player.volume"), // player: the volume, 0 to 1
  playerSpeed: key<number>("player.speed"), // player: the playback rate
  playerRepeatMode: key<RepeatMode>("player.repeatMode"), // player
  playerCurrentMusic: key<MusicItem>("player.currentMusic"), // player (the play queue reads it at start)
  playerProgress: key<number>("player.currentProgress"), // player: seconds into the track (app-update saves it too)
  playerQuality: key<Quality>("player.currentQuality"), // player
  legacyCurrentMusic: key<unknown>("currentMusic"), // app: the older layout's track, moved to player.currentMusic
  searchHistory: key<string[]>("search.history"), // app: the search box's history, newest first
  lyricFontScale: key<number>("player.lyricFontScale"), // lyrics: the full-screen lyric's text scale
  lyricTranslation: key<boolean>("player.showLyricTranslation"), // lyrics: the full-screen lyric's translations
  skipVersion: key<string>("update.skipVersion"), // app-update: the release the user skips
  legacyMigrationDone: key<boolean>("migration.v1Completed"), // library-import: the old data was offered
  webdavSyncMeta: key<OwnRecord>("qirvo-webdav-sync-meta"), // backup: the last WebDAV sync
  pluginCache: key<OwnRecord>("qirvo-player-plugin-cache"), // plugins: PluginCache
  themepackCache: key<OwnRecord>("themepack-cache"), // themes: ThemePackCache
  radioVolume: key<number>("radio.volume"), // radio: the volume, as decimal text (not JSON)
  radioLastServer: key<{ baseUrl: string; expiresAt: number }>("radioBrowser.lastServer"), // radio: directory server
} as const;

/**
 * Local storage read and written as JSON through the listed keys. A read
 * gives what was stored, unchecked (an older version or another window may
 * have written it): readers check what they take.
 */
export interface LocalJsonStore {
  get(key: LocalKey): unknown;
  set<T>(key: LocalKey<T>, value: NoInfer<T>): void;
  remove(key: LocalKey): void;
}

/** Local storage as raw text, for the owners that keep a key's text themselves. */
export interface LocalTextStore {
  getItem(key: LocalKey): string | null;
  setItem(key: LocalKey, value: string): void;
  removeItem(key: LocalKey): void;
}
