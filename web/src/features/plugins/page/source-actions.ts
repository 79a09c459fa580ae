// What the plugin page does to the sources: one active source at a time, the
// order after a drag, uninstall. Each works on the plugin client only.
import type { PluginManagerClient, SourceGroup } from "../client/client-types";

export const SOURCE_STATE_SAVE_FAILED = "音源状态保存失败，请重试";

/** The orders after moving the row at `from` to `to`: row i's delegates get i × 10. */
export function reorderedMeta(
  groups: readonly SourceGroup[],
  from: number,
  to: number,
): Array<{ hash: string; meta: { order: number } }> {
  const rows = [...groups];
  const [moved] = rows.splice(from, 1);
  rows.splice(to, 0, moved);
  return rows.flatMap((group, index) => group.delegates.map((d) => ({ hash: d.hash, meta: { order: index * 10 } })));
}

/**
 * Switches source `target` on (it becomes the one active source, every other
 * source's delegates disabled) or off (only its own delegates). On a failed
 * store the previous active source comes back and the failure is raised.
 */
export async function switchSource(
  client: PluginManagerClient,
  groups: readonly SourceGroup[],
  target: SourceGroup,
  on: boolean,
): Promise<void> {
  const previous = client.getActiveSourceHash();
  try {
    if (on) {
      client.setActiveSourceHash(target.sourceHash);
      const entries = groups.flatMap((group) =>
        group.delegates.map((d) => ({ hash: d.hash, meta: { enabled: group.sourceHash === target.sourceHash } })),
      );
      await client.batchSetPluginMeta(entries, { throwOnError: true });
    } else {
      client.setActiveSourceHash(previous === target.sourceHash ? "" : previous);
      await client.batchSetPluginMeta(
        target.delegates.map((d) => ({ hash: d.hash, meta: { enabled: false } })),
        { throwOnError: true },
      );
    }
  } catch (error) {
    try {
      client.setActiveSourceHash(previous);
    } catch (restoreError) {
      console.error("恢复当前音源失败", restoreError);
    }
    throw error;
  }
}

/** Absolute http(s) links only; anything else (mailto, file, javascript, relative, UNC) is no link. */
export function openableLink(href: string | null | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}
