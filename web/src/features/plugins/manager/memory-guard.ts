// The scripts' memory bound: one script ended per report of the web process.
import type { PluginRegistry } from "./plugin-registry";
import { MEMORY_END_PAUSE_MS, type ScriptHost } from "./manager-environment";

export class ScriptMemoryGuard {
  private lastMemoryEnd = -Infinity;

  constructor(private readonly registry: PluginRegistry) {}

  /**
   * The web process passed the scripts' memory bound. Which worker holds the
   * memory cannot be told from here, so one script is ended per report
   * (then a pause lets its memory go): the one whose worker was busiest
   * lately (a script that allocates keeps its thread busy), else the one
   * started last. Its calls fail with "worker-unavailable" from then on.
   */
  onScriptMemoryExceeded(now: number = performance.now()): void {
    if (now - this.lastMemoryEnd < MEMORY_END_PAUSE_MS) return;
    const hosts = [...new Set([...this.registry.plugins.values()].map((e) => e.host))].filter(
      (h): h is ScriptHost => !!h && !h.isStopped && h.isRunning !== false && !!h.endOverMemory,
    );
    if (hosts.length === 0) return;
    let chosen = hosts[hosts.length - 1];
    for (const host of hosts) if ((host.busyShare ?? 0) > (chosen.busyShare ?? 0)) chosen = host;
    this.lastMemoryEnd = now;
    const entry = [...this.registry.plugins.values()].find((e) => e.host === chosen);
    console.warn("[PluginManager] Scripts passed their memory bound; ended:", entry?.delegate.sourceName ?? "");
    chosen.endOverMemory!();
  }
}
