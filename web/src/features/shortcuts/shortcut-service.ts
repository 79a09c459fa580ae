// In-window keyboard shortcuts of the main window: the stored combinations are
// bound on the whole window and a match sends its player or window command
// through the cross-window protocol, where the main window runs it like a
// command from any other window.
import { tinykeys } from "tinykeys";
import type { ConfigClient } from "@/shared/config/config-client";
import type { SettingKey } from "@/shared/config/settings-schema.generated";
import { bindingsOf, normalizeAccelerator } from "./accelerators";

export interface ShortcutDeps {
  appConfig: Pick<ConfigClient, "getSetting" | "onConfigUpdated">;
  appSync: { sendCommand(command: string, data?: unknown): void };
}

const WATCHED_KEYS: SettingKey[] = ["shortCut.enableLocal", "shortCut.shortcuts"];

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.tagName === "INPUT" ||
    target.tagName === "TEXTAREA" ||
    target.tagName === "SELECT" ||
    target.isContentEditable
  );
}

export class ShortcutService {
  private deps: ShortcutDeps | null = null;
  private unbind: (() => void) | null = null;
  private readonly target: Window;

  constructor(target: Window = window) {
    this.target = target;
  }

  /** Binds the stored shortcuts and follows their settings; a second call does nothing. */
  setup(deps: ShortcutDeps): void {
    if (this.deps) return;
    this.deps = deps;
    this.applyLocalShortcuts();
    deps.appConfig.onConfigUpdated((patch) => {
      if (WATCHED_KEYS.some((key) => Object.prototype.hasOwnProperty.call(patch, key))) this.applyLocalShortcuts();
    });
  }

  /** Drops every binding and binds anew from the settings. */
  applyLocalShortcuts(): void {
    this.unbind?.();
    this.unbind = null;
    const deps = this.deps;
    if (!deps) return;
    if (deps.appConfig.getSetting("shortCut.enableLocal") === false) return;
    const stored = bindingsOf(deps.appConfig.getSetting("shortCut.shortcuts"));
    if (!stored) return;
    const map: Record<string, (event: KeyboardEvent) => void> = {};
    for (const [command, binding] of Object.entries(stored)) {
      const keys = binding?.local;
      if (!Array.isArray(keys) || keys.length === 0) continue;
      const combination = normalizeAccelerator(keys.join("+"));
      if (!combination) continue;
      map[combination] = (event) => {
        if (isEditable(event.target)) return;
        event.preventDefault();
        deps.appSync.sendCommand(command);
      };
    }
    if (Object.keys(map).length > 0) this.unbind = tinykeys(this.target, map);
  }
}
