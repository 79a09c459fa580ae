// What the library import feature offers the main window: the LX playlist
// file reader, the legacy data migration and its dialog.
export { chooseLxPlaylistFile, type LxPlaylist } from "./lx-playlist";
export { LegacyMigrationModal, checkLegacyDataAfterStart } from "./legacy-migration-modal";
export { detectLegacyData, migrateLegacyData, type MigrationTargets } from "./legacy-migration";
