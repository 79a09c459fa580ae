// The silent update check after the main window has started: a release
// newer than the version the user skipped shows the sidebar's badge.
import { compareVersions } from "compare-versions";
import { getDefaultStore } from "jotai";
import { appConfig } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { systemUtilClient } from "@/shared/system/clients";
import { availableUpdateAtom, skippedVersion } from "./update-state";
import type { UpdateCheckResult } from "./update-types";

/** Whether `version` is at or below the skipped one (compare-versions' "<="). */
export function coveredBySkip(version: string, skipped: string | null): boolean {
  if (!skipped) return false;
  try {
    return compareVersions(version, skipped) <= 0;
  } catch {
    // A text compare-versions cannot read is skipped only by itself.
    return version === skipped;
  }
}

export interface StartCheckDeps {
  /** "normal.checkUpdate" (a missing value counts as on) in a build that can update itself. */
  enabled: () => boolean;
  check: () => Promise<UpdateCheckResult>;
}

const defaultDeps: StartCheckDeps = {
  enabled: () => globalContext().updateConfigured && appConfig().getSetting("normal.checkUpdate") !== false,
  check: () => systemUtilClient().checkUpdate(),
};

export async function checkUpdateAfterStart(deps: StartCheckDeps = defaultDeps): Promise<void> {
  try {
    if (!deps.enabled()) return;
    const result = await deps.check();
    const update = result.update;
    if (!update || coveredBySkip(update.version, skippedVersion())) return;
    getDefaultStore().set(availableUpdateAtom, update);
  } catch (error) {
    console.error("[PostBootstrap] Check app update failed:", error);
  }
}
