// The settings as the backup last read them, with the changes announced since.
import { settingOf, type AppConfig } from "@/shared/config/default-app-config";
import type { WebDavCredentials } from "./backup-types";
import { credentialsOf } from "./webdav-versions";

export class BackupSettings {
  private config: AppConfig | null = null;

  constructor(private readonly readSettings: () => Promise<AppConfig>) {}

  /** The settings read again; changes announced since the first read stay on top. */
  async read(): Promise<AppConfig> {
    const fresh = await this.readSettings();
    this.config = this.config ? { ...fresh, ...this.config } : { ...fresh };
    return this.config;
  }

  patch(patch: AppConfig): void {
    if (this.config) this.config = { ...this.config, ...patch };
  }

  autoSyncOn(): boolean {
    return this.config !== null && settingOf(this.config, "backup.webdav.autoSync") === true;
  }

  /** The credentials of the settings last read; null before the first read or while incomplete. */
  credentials(): WebDavCredentials | null {
    return this.config ? credentialsOf(this.config) : null;
  }
}
