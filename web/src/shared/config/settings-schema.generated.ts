// Generated from src/lib/settings/settings-schema.json by web/scripts/gen-settings-schema.mjs.
// Do not edit: change the schema and run `node web/scripts/gen-settings-schema.mjs`.

export const settingsSchema = {
  "$schema-version": { type: "integer", default: 1, secret: false, feature: "settings" },
  "playMusic.whenQualityMissing": { type: "choice", default: "lower", choices: ["lower","higher","skip"], secret: false, feature: "player", row: {"label":"settings.playback.when_quality_missing","options":{"lower":"settings.playback.play_lower","higher":"settings.playback.play_higher","skip":"settings.playback.skip"}} },
  "playMusic.defaultQuality": { type: "choice", default: "standard", choices: ["low","standard","high","super"], secret: false, feature: "player", row: {"label":"settings.playback.default_quality","options":{"low":"quality.low","standard":"quality.standard","high":"quality.high","super":"quality.super"}} },
  "playMusic.clickMusicList": { type: "choice", default: "replace", choices: ["normal","replace"], secret: false, feature: "library", row: {"label":"settings.playback.double_click","options":{"normal":"settings.playback.add_to_queue","replace":"settings.playback.replace_queue"}} },
  "playMusic.caseSensitiveInSearch": { type: "boolean", default: false, secret: false, feature: "library", row: {"label":"settings.playback.case_sensitive","options":{"false":"settings.playback.case_insensitive","true":"settings.playback.case_sensitive"}} },
  "playMusic.playError": { type: "choice", default: "retry_with_source", choices: ["retry_with_source","skip","pause"], secret: false, feature: "player", row: {"label":"settings.playback.play_error","options":{"retry_with_source":"settings.playback.retry_with_source","skip":"settings.playback.skip_to_next","pause":"settings.playback.pause"}} },
  "playMusic.whenDeviceRemoved": { type: "choice", default: "play", choices: ["play","pause"], secret: false, feature: "player", row: {"label":"settings.playback.device_removed","options":{"play":"settings.playback.continue_playing","pause":"settings.playback.pause"}} },
  "playMusic.autoMatchCover": { type: "boolean", default: true, secret: false, feature: "plugins", row: {"label":"settings.playback.auto_match_cover"} },
  "radio.mode": { type: "choice", default: "international", choices: ["domestic","international"], secret: false, feature: "radio" },
  "radio.domesticRegion": { type: "text", default: "", secret: false, feature: "radio" },
  "radio.bitrate": { type: "choice", default: "all", choices: ["all","128","192","320"], secret: false, feature: "radio", row: {"label":"settings.playback.radio_bitrate","options":{"128":"≥ 128 kbps","192":"≥ 192 kbps","320":"320 kbps","all":"radio.all_bitrates"}} },
  "radio.internationalCountryCode": { type: "text", default: "CN", secret: false, feature: "radio" },
  "radio.internationalLanguage": { type: "text", default: "chinese", secret: false, feature: "radio" },
  "normal.closeBehavior": { type: "choice", default: "minimize", choices: ["exit_app","minimize"], secret: false, feature: "app" },
  "normal.checkUpdate": { type: "boolean", default: true, secret: false, feature: "app", row: {"label":"settings.general.check_update"} },
  "normal.maxHistoryLength": { type: "integer", default: 30, choices: [15,30,45,60,100,200,300], secret: false, feature: "app", row: {"label":"settings.general.max_history","optionLabel":"settings.general.history_count"} },
  "download.defaultQuality": { type: "choice", default: "standard", choices: ["low","standard","high","super"], secret: false, feature: "downloads" },
  "download.whenQualityMissing": { type: "choice", default: "lower", choices: ["lower","higher","strict"], secret: false, feature: "downloads" },
  "download.filenameFormat": { type: "choice", default: "title-artist", choices: ["title-artist","artist-title"], secret: false, feature: "downloads" },
  "lyric.enableDesktopLyric": { type: "boolean", default: false, secret: false, feature: "lyrics" },
  "lyric.alwaysOnTop": { type: "boolean", default: true, secret: false, feature: "lyrics" },
  "lyric.lockLyric": { type: "boolean", default: false, secret: false, feature: "lyrics" },
  "lyric.fontData": { type: "object", default: null, secret: false, feature: "lyrics" },
  "lyric.fontColor": { type: "text", default: "#ffffff", secret: false, feature: "lyrics" },
  "lyric.strokeColor": { type: "text", default: "#f5c542", secret: false, feature: "lyrics" },
  "lyric.fontSize": { type: "integer", default: 48, min: 12, max: 80, secret: false, feature: "lyrics" },
  "lyric.autoMatch": { type: "boolean", default: true, secret: false, feature: "lyrics" },
  "shortCut.enableLocal": { type: "boolean", default: true, secret: false, feature: "shortcuts" },
  "download.concurrency": { type: "integer", default: 5, choices: [1,3,5,10], secret: false, feature: "downloads" },
  "normal.musicListHideColumns": { type: "list", default: ["duration"], choices: ["duration","platform"], secret: false, feature: "library" },
  "backup.resumeBehavior": { type: "choice", default: "append", choices: ["append","overwrite"], secret: false, feature: "backup" },
  "backup.webdav.autoSync": { type: "boolean", default: false, secret: false, feature: "backup" },
  "normal.language": { type: "text", default: "zh-CN", secret: false, feature: "app" },
  "customize.brandName": { type: "text", default: "", secret: false, feature: "app", row: {"label":"settings.customize.brand_name","placeholder":"Qirvo","clearable":true} },
  "customize.startupPage": { type: "text", default: "favorite", secret: false, feature: "app" },
  "customize.hiddenNavItems": { type: "list", default: [], choices: ["netease-recommend","radio"], secret: false, feature: "app" },
  "network.proxy.enabled": { type: "boolean", default: false, secret: false, feature: "network", row: {"label":"settings.network.enable_proxy"} },
  "network.proxy.host": { type: "text", default: "", secret: false, feature: "network", row: {"label":"settings.network.host","placeholder":"127.0.0.1"} },
  "network.proxy.port": { type: "text", default: "", secret: false, feature: "network", row: {"label":"settings.network.port","placeholder":"7890"} },
  "network.proxy.username": { type: "text", default: "", secret: false, feature: "network", row: {"label":"settings.network.username","placeholderKey":"settings.network.username_placeholder"} },
  "network.proxy.password": { type: "text", default: "", secret: true, feature: "network", row: {"label":"settings.network.password","placeholderKey":"settings.network.password_placeholder"} },
  "playMusic.audioOutputDevice": { type: "object", secret: false, feature: "player" },
  "download.path": { type: "text", secret: false, feature: "downloads" },
  "shortCut.shortcuts": { type: "object", secret: false, feature: "shortcuts" },
  "backup.webdav.url": { type: "text", secret: false, feature: "backup" },
  "backup.webdav.username": { type: "text", secret: false, feature: "backup" },
  "backup.webdav.password": { type: "text", secret: true, feature: "backup" },
  "localMusic.excludedPaths": { type: "list", secret: false, feature: "local-music" },
  "localMusic.minDurationSec": { type: "integer", secret: false, feature: "local-music" },
  "plugin.activeSourceHash": { type: "text", secret: false, feature: "plugins" },
  "plugin.notCheckPluginVersion": { type: "boolean", secret: false, feature: "plugins", row: {"label":"settings.plugin.skip_version_check"} },
  "plugin.autoUpdatePlugin": { type: "boolean", secret: false, feature: "plugins", row: {"label":"settings.plugin.auto_update"} },
  "plugin.helperConfig": { type: "object", secret: false, feature: "plugins" },
  "private.lyricWindowPosition": { type: "object", secret: false, feature: "lyrics" },
  "private.lyricWindowSize": { type: "object", secret: false, feature: "lyrics" },
} as const;

/** Every setting's value type; keys without a default may be absent. */
export interface SettingsMap {
  "$schema-version": number;
  "playMusic.whenQualityMissing": "lower" | "higher" | "skip";
  "playMusic.defaultQuality": "low" | "standard" | "high" | "super";
  "playMusic.clickMusicList": "normal" | "replace";
  "playMusic.caseSensitiveInSearch": boolean;
  "playMusic.playError": "retry_with_source" | "skip" | "pause";
  "playMusic.whenDeviceRemoved": "play" | "pause";
  "playMusic.autoMatchCover": boolean;
  "radio.mode": "domestic" | "international";
  "radio.domesticRegion": string;
  "radio.bitrate": "all" | "128" | "192" | "320";
  "radio.internationalCountryCode": string;
  "radio.internationalLanguage": string;
  "normal.closeBehavior": "exit_app" | "minimize";
  "normal.checkUpdate": boolean;
  "normal.maxHistoryLength": number;
  "download.defaultQuality": "low" | "standard" | "high" | "super";
  "download.whenQualityMissing": "lower" | "higher" | "strict";
  "download.filenameFormat": "title-artist" | "artist-title";
  "lyric.enableDesktopLyric": boolean;
  "lyric.alwaysOnTop": boolean;
  "lyric.lockLyric": boolean;
  "lyric.fontData": Record<string, unknown> | null;
  "lyric.fontColor": string;
  "lyric.strokeColor": string;
  "lyric.fontSize": number;
  "lyric.autoMatch": boolean;
  "shortCut.enableLocal": boolean;
  "download.concurrency": number;
  "normal.musicListHideColumns": Array<"duration" | "platform">;
  "backup.resumeBehavior": "append" | "overwrite";
  "backup.webdav.autoSync": boolean;
  "normal.language": string;
  "customize.brandName": string;
  "customize.startupPage": string;
  "customize.hiddenNavItems": Array<"netease-recommend" | "radio">;
  "network.proxy.enabled": boolean;
  "network.proxy.host": string;
  "network.proxy.port": string;
  "network.proxy.username": string;
  "network.proxy.password": string;
  "playMusic.audioOutputDevice": Record<string, unknown> | null | undefined;
  "download.path": string | undefined;
  "shortCut.shortcuts": Record<string, unknown> | null | undefined;
  "backup.webdav.url": string | undefined;
  "backup.webdav.username": string | undefined;
  "backup.webdav.password": string | undefined;
  "localMusic.excludedPaths": string[] | undefined;
  "localMusic.minDurationSec": number | undefined;
  "plugin.activeSourceHash": string | undefined;
  "plugin.notCheckPluginVersion": boolean | undefined;
  "plugin.autoUpdatePlugin": boolean | undefined;
  "plugin.helperConfig": Record<string, unknown> | null | undefined;
  "private.lyricWindowPosition": Record<string, unknown> | null | undefined;
  "private.lyricWindowSize": Record<string, unknown> | null | undefined;
}

export type SettingKey = keyof SettingsMap;
