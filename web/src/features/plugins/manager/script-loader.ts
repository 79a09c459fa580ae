// Starting a script: a worker for its code, the sources it declares (never
// under a built-in source's key or name), and its lines in the diagnostics log.
import { isReservedSourceKey, type PluginDelegate } from "../model/types";
import { LxRuntimeError } from "../model/failure";
import type { PluginDiagnostic } from "../host/lx-worker-host";
import type { ManagerEnvironment, PluginEntry, ScriptHost } from "./manager-environment";
import type { PluginRegistry } from "./plugin-registry";
import { scriptDisplayName } from "./script-identity";

export interface Parsed {
  host: ScriptHost;
  entries: PluginEntry[];
  sourceName: string;
}

export class ScriptLoader {
  /** `onUpdateAlert` hears a script's update notice. */
  constructor(
    private readonly env: ManagerEnvironment,
    private readonly registry: PluginRegistry,
    private readonly onUpdateAlert: () => void,
  ) {}

  async parsePluginCode(code: string, sourceHash: string, filePath: string): Promise<Parsed | null> {
    let host: ScriptHost | undefined;
    // The script's name for the diagnostics log, known once it has loaded.
    let name = "";
    try {
      host = this.env.startHost({
        onDiagnostic: (record) => this.writeDiagnostic(sourceHash, record, name),
        onUpdateAlert: () => this.onUpdateAlert(),
      });
      const plain = await host.initialize(code);
      if (plain.length === 0) {
        host.terminate();
        return null;
      }
      const sourceName = scriptDisplayName(code, filePath);
      name = sourceName;
      const entries: PluginEntry[] = [];
      for (const d of plain) {
        // A source under a built-in source's key is not a script's to serve.
        if (isReservedSourceKey(d.lxSourceKey)) continue;
        let platform = String(d.platform);
        // Names of built-in sources are not a script's to take.
        if (this.registry.isReservedPlatform(platform)) platform = sourceName + "-" + (d.lxSourceKey ?? platform);
        const hash = sourceHash + ":" + platform;
        const delegate: PluginDelegate = {
          ...d,
          lxQualities: d.lxQualities as PluginDelegate["lxQualities"],
          platform,
          hash,
          path: filePath,
          _path: "",
          sourceHash,
          sourceName,
        };
        const entry: PluginEntry = { hash, sourceHash, host, instance: null, delegate, filePath };
        const same = entries.findIndex((e) => e.hash === hash);
        if (same >= 0) entries[same] = entry;
        else entries.push(entry);
      }
      if (entries.length === 0) {
        host.terminate();
        return null;
      }
      return { host, entries, sourceName };
    } catch (error) {
      host?.terminate();
      const failure = error instanceof LxRuntimeError ? error.failure : { code: "worker-unavailable" as const };
      this.writeDiagnostic(sourceHash, { event: "worker-error", level: "warn", failure });
      return null;
    }
  }

  /** Which code came and went, for the diagnostics log. */
  logChange(record: Record<string, unknown>): void {
    try {
      this.env.logDiagnostic("info", JSON.stringify(record));
    } catch {
      /* ignored */
    }
  }

  private writeDiagnostic(sourceHash: string, record: PluginDiagnostic, sourceName = ""): void {
    try {
      this.env.logDiagnostic(
        record.level,
        JSON.stringify({
          sourceHash,
          ...(sourceName ? { sourceName: sourceName.slice(0, 100) } : {}),
          event: record.event,
          level: record.level,
          failure: record.failure,
        }),
      );
    } catch {
      /* ignored */
    }
  }
}
