// What the backup feature offers the window's composition: the "@infra/backup"
// service object, its settings section and its progress dialog.
export { installBackupBridge } from "./service/backup-bridge";
export { BackupSettingsSection } from "./settings/backup-settings-section";
export { BackupProgressModal } from "./settings/backup-progress-modal";
/** The progress dialog, loaded with its own script when first shown. */
export const loadBackupProgressModal = async () =>
  (await import("./settings/backup-progress-modal")).BackupProgressModal;
