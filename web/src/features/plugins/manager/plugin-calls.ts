// Calling a source's method: the entry found by hash or platform, the
// method's adapter around the call, and what a script may be handed.
import { methodAdapters, type AdapterContext } from "../adapter/method-adapters";
import { lxError, throwIfAborted } from "../model/failure";
import type { PluginMethodCall } from "../model/types";
import type { PluginRegistry } from "./plugin-registry";

export class PluginCalls {
  constructor(
    private readonly registry: PluginRegistry,
    private readonly ready: () => Promise<void>,
  ) {}

  async callPluginMethod(call: PluginMethodCall): Promise<unknown> {
    await this.ready();
    throwIfAborted(call.signal);
    const entry =
      (call.hash ? this.registry.plugins.get(call.hash) : undefined) ??
      (call.platform !== undefined ? this.registry.findPluginByPlatform(call.platform) : undefined);
    if (!entry) throw lxError("plugin-not-found");
    const adapter = methodAdapters[call.method];
    const args = call.args ?? [];
    const ctx: AdapterContext = { platform: entry.delegate.platform, builtin: this.registry.isBuiltinPlugin(entry) };
    const implemented = entry.instance
      ? typeof (entry.instance as Record<string, unknown>)[call.method] === "function"
      : entry.delegate.supportedMethod.includes(call.method);
    if (!implemented) {
      if (adapter?.fallback) return adapter.fallback(args, ctx);
      throw new Error("[PluginManager] Method " + call.method + " not implemented by " + entry.delegate.platform);
    }
    const prepared = adapter?.beforeCall ? adapter.beforeCall(args) : args;
    let result: unknown;
    if (entry.instance) {
      result = await (entry.instance[call.method] as (...a: unknown[]) => unknown).apply(entry.instance, prepared);
    } else {
      const scriptArgs = this.argsForScript(prepared);
      result = await entry.host!.callMethod(
        entry.delegate.platform,
        call.method,
        scriptArgs,
        call.timeoutMs,
        call.signal,
      );
    }
    throwIfAborted(call.signal);
    return adapter ? adapter.afterCall(result, args, ctx) : result;
  }

  /**
   * What a script may be handed: never a song of a built-in source (refused
   * with "invalid-request") and never a file path of this computer (a
   * downloaded song's `localPath` is left out, also inside its `raw` copy).
   */
  private argsForScript(args: unknown[]): unknown[] {
    const own = (value: unknown): value is Record<string, unknown> =>
      typeof value === "object" && value !== null && !Array.isArray(value);
    const withoutPath = (value: Record<string, unknown>) => {
      if (!("localPath" in value)) return value;
      const { localPath: _path, ...rest } = value;
      return rest;
    };
    return args.map((arg) => {
      if (!own(arg)) return arg;
      if (typeof arg.platform === "string" && this.registry.isReservedPlatform(arg.platform)) {
        throw lxError("invalid-request");
      }
      const copy = { ...withoutPath(arg) };
      for (const key of ["raw", "musicInfo"])
        if (own(copy[key])) copy[key] = withoutPath(copy[key] as Record<string, unknown>);
      return copy;
    });
  }
}
