// The service objects a page installs, in bootstrap order: the core keys,
// then the keys of later steps that exist in this build.
export const CORE_KEYS = [
  "@infra/app-config",
  "@infra/system-util",
  "@infra/fs-util",
  "@infra/logger",
  "@infra/i18n",
  "@infra/request-forwarder",
];
export const LATER_KEYS = [
  "@infra/themepack",
  "@infra/music-sheet",
  "@infra/media-meta",
  "@infra/download-manager",
  "@infra/local-music",
  "@infra/backup",
  "@infra/plugin-manager",
  "@infra/netease-account",
];
