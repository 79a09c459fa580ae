// What the backup feature offers the window's composition: the "@infra/backup"
// service object, its settings section and its progress dialog.
export { installBackupBridge } from "./services/backup-bridge";
export { BackupSettingsSection } from "./settings/BackupSettingsSection";
export { BackupProgressModal } from "./settings/BackupProgressModal";
/** The progress dialog, loaded with its own script when first shown. */
export const loadBackupProgressModal = async () => (await import("./settings/BackupProgressModal")).BackupProgressModal;
