// An hls.js loader that fetches every playlist, key and segment through the
// host's media forwarder (with its public-target policy) and never directly.
// hls.js reads relative entries of a playlist against the response's URL:
// the loader reports the address the forwarder finally fetched (after its
// redirects, from the answer's final-URL header), not the forwarder's own.
import type { HlsConfig, Loader, LoaderCallbacks, LoaderConfiguration, LoaderContext, LoaderStats } from "hls.js";

/** The forwarder's answer header naming the URL its body came from. */
export const FINAL_URL_HEADER = "X-Final-Url";

export type LoaderClass = new (config: HlsConfig) => Loader<LoaderContext>;

function finalUrlOf(details: unknown): string | null {
  if (details && typeof (details as XMLHttpRequest).getResponseHeader === "function")
    return (details as XMLHttpRequest).getResponseHeader(FINAL_URL_HEADER);
  if (details && typeof (details as Response).headers?.get === "function")
    return (details as Response).headers.get(FINAL_URL_HEADER);
  return null;
}

/**
 * A loader class over `Base` (the library's default loader). `forward` maps a
 * target to its forwarder URL, or null when it may not be fetched (the
 * forwarder is not ready); such a load fails at once with code 0.
 */
export function forwardedHlsLoader(Base: LoaderClass, forward: (url: string) => string | null): LoaderClass {
  return class ForwardedHlsLoader extends (Base as new (config: HlsConfig) => Loader<LoaderContext> & {
    stats: LoaderStats;
  }) {
    private destroyed = false;

    load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
      const target = context.url;
      const forwarded = forward(target);
      if (!forwarded || forwarded === target) {
        void Promise.resolve().then(() => {
          if (!this.destroyed)
            callbacks.onError({ code: 0, text: "Blocked radio resource" }, context, null, this.stats);
        });
        return;
      }
      super.load({ ...context, url: forwarded }, config, {
        onSuccess: (response, stats, _ctx, details) =>
          callbacks.onSuccess({ ...response, url: finalUrlOf(details) ?? target }, stats, context, details),
        onError: (error, _ctx, details, stats) => callbacks.onError(error, context, details, stats),
        onTimeout: (stats, _ctx, details) => callbacks.onTimeout(stats, context, details),
        onAbort: callbacks.onAbort && ((stats, _ctx, details) => callbacks.onAbort?.(stats, context, details)),
        onProgress:
          callbacks.onProgress &&
          ((stats, _ctx, data, details) => callbacks.onProgress?.(stats, context, data, details)),
      });
    }

    destroy(): void {
      this.destroyed = true;
      super.destroy();
    }
  };
}
