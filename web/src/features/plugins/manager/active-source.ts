// The active source: the one whose songs come first. Every window shares it
// through the global context; the main window also keeps it in the settings.
import type { ManagerEnvironment } from "./manager-environment";

export class ActiveSource {
  /** "plugin.activeSourceHash" as read at start. */
  setting = "";

  constructor(private readonly env: ManagerEnvironment) {}

  get(): string {
    return this.env.getActiveGlobal() ?? this.setting;
  }

  write(sourceHash: string): void {
    this.env.setActiveGlobal(sourceHash);
    if (!this.env.isMainWindow) return;
    try {
      this.env.patchConfig({ "plugin.activeSourceHash": sourceHash });
    } catch {
      /* ignored */
    }
  }
}
