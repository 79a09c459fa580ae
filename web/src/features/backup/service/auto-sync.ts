// The automatic sync: 3 s after the user's last change of the playlists,
// every five minutes while the page is shown, at once when the page is hidden
// with a sync pending; one sync at a time, and a sync asked for during one
// follows it.
import { settingOf } from "@/shared/config/default-app-config";
import { AUTO_SYNC_DELAY_MS, FOLLOW_UP_DELAY_MS, SYNC_INTERVAL_MS } from "./backup-limits";
import type { BackupSettings } from "./backup-settings";
import type { BackupDeps, BackupResult } from "./backup-types";
import { credentialsOf } from "./webdav-versions";

export class AutoSync {
  private running: Promise<BackupResult> | null = null;
  private wantedAgain = false;
  private scheduled: unknown = null;
  private autoStarted = false;

  constructor(
    private readonly deps: Pick<BackupDeps, "store" | "clock" | "page">,
    private readonly settings: BackupSettings,
    private readonly runSync: () => Promise<BackupResult>,
  ) {}

  syncWebDAV(): Promise<BackupResult> {
    if (this.running) {
      this.wantedAgain = true;
      return this.running;
    }
    this.cancelScheduled();
    const run = this.runSync().finally(() => {
      this.running = null;
      if (this.wantedAgain) {
        this.wantedAgain = false;
        if (this.settings.autoSyncOn()) this.schedule(FOLLOW_UP_DELAY_MS);
      }
    });
    this.running = run;
    return run;
  }

  cancelScheduled(): void {
    if (this.scheduled !== null) this.deps.clock.clearTimeout(this.scheduled);
    this.scheduled = null;
  }

  private schedule(ms: number): void {
    this.cancelScheduled();
    this.scheduled = this.deps.clock.setTimeout(() => {
      this.scheduled = null;
      if (this.settings.autoSyncOn()) void this.syncWebDAV();
    }, ms);
  }

  /** A user change of the playlists: a sync follows 3 s after the last one. */
  noteUserChange(): void {
    if (this.settings.autoSyncOn() && this.settings.credentials()) this.schedule(AUTO_SYNC_DELAY_MS);
  }

  async initAutoSync(): Promise<void> {
    const config = await this.settings.read();
    if (!this.autoStarted) {
      this.autoStarted = true;
      this.deps.store.onUserSheetsMutated(() => this.noteUserChange());
      this.deps.page.onHidden(() => {
        if (this.scheduled === null) return;
        this.cancelScheduled();
        void this.syncWebDAV();
      });
      this.deps.clock.setInterval(() => {
        if (this.settings.autoSyncOn() && !this.deps.page.hidden() && !this.running && this.settings.credentials())
          void this.syncWebDAV();
      }, SYNC_INTERVAL_MS);
    }
    if (settingOf(config, "backup.webdav.autoSync") === true && credentialsOf(config)) await this.syncWebDAV();
  }
}
