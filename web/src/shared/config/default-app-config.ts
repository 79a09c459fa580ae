// The settings' defaults. The settings file holds only written keys; every
// reader lays it over this table. The host's own readers use the same values.

export type AppConfig = Record<string, unknown>;

export const defaultAppConfig: Readonly<AppConfig> = Object.freeze({
  "$schema-version": 1,
  "playMusic.whenQualityMissing": "lower",
  "playMusic.defaultQuality": "standard",
  "playMusic.clickMusicList": "replace",
  "playMusic.caseSensitiveInSearch": false,
  "playMusic.playError": "retry_with_source",
  "playMusic.whenDeviceRemoved": "play",
  "playMusic.autoMatchCover": true,
  "radio.mode": "international",
  "radio.domesticRegion": "",
  "radio.bitrate": "all",
  "radio.internationalCountryCode": "CN",
  "radio.internationalLanguage": "chinese",
  "normal.closeBehavior": "minimize",
  "normal.checkUpdate": true,
  "normal.maxHistoryLength": 30,
  "download.defaultQuality": "standard",
  "download.whenQualityMissing": "lower",
  "download.filenameFormat": "title-artist",
  "lyric.enableDesktopLyric": false,
  "lyric.alwaysOnTop": true,
  "lyric.lockLyric": false,
  "lyric.fontData": null,
  "lyric.fontColor": "#ffffff",
  "lyric.strokeColor": "#f5c542",
  "lyric.fontSize": 48,
  "lyric.autoMatch": true,
  "shortCut.enableLocal": true,
  "download.concurrency": 5,
  "normal.musicListHideColumns": Object.freeze(["duration"]),
  "backup.resumeBehavior": "append",
  "backup.webdav.autoSync": false,
  "normal.language": "zh-CN",
  "customize.brandName": "",
  "customize.startupPage": "favorite",
  "customize.hiddenNavItems": Object.freeze([]),
  "network.proxy.enabled": false,
  "network.proxy.host": "",
  "network.proxy.port": "",
  "network.proxy.username": "",
  "network.proxy.password": "",
  // ---- backup and WebDAV sync (the password is sealed by the settings store)
  "backup.webdav.url": "",
  "backup.webdav.username": "",
  "backup.webdav.password": "",
  // ---- end of backup and WebDAV sync
});

/** A fresh copy whose list values can be handed out and changed. */
export function copyDefaultAppConfig(): AppConfig {
  const copy: AppConfig = {};
  for (const [key, value] of Object.entries(defaultAppConfig)) {
    copy[key] = Array.isArray(value) ? [...value] : value;
  }
  return copy;
}

/** Source of a change notice. */
export type ConfigSource = "ovane" | "renderer" | "main";

export interface AppConfigUpdate {
  patch: AppConfig;
  source: ConfigSource;
}
