// "@infra/request-forwarder": the port of the host's loopback media forwarder.
import { invokeCommand, subscribeEvent } from "../infra/bridge";

export interface RequestForwarderService {
  getPort(): Promise<number | null>;
  onPortChanged(callback: (port: number) => void): () => void;
}

export function createRequestForwarderService(): RequestForwarderService {
  return {
    async getPort() {
      try {
        const port = await invokeCommand<unknown>("forwarder_get_port");
        return typeof port === "number" ? port : null;
      } catch {
        return null;
      }
    },
    onPortChanged(callback) {
      return subscribeEvent("forwarder-port-changed", (payload) => {
        try {
          callback(payload as number);
        } catch (error) {
          console.error("[forwarder] port listener error:", error);
        }
      });
    },
  };
}

export interface ForwarderTarget {
  port: number;
  url: string;
  headers?: Record<string, string>;
  publicOnly?: boolean;
  diagnosticId?: string;
}

/**
 * The one place that builds a forwarder address: `url`, then `headers` (only
 * with at least one header), `publicOnly` "1" (only when asked) and
 * `diagnosticId` (only when non-empty), in that order. Whatever the forwarder
 * comes to require of its callers (a per-launch token) is added here once.
 */
export function buildForwarderUrl(target: ForwarderTarget): string {
  const query = new URLSearchParams();
  query.set("url", target.url);
  if (target.headers && Object.keys(target.headers).length > 0) query.set("headers", JSON.stringify(target.headers));
  if (target.publicOnly) query.set("publicOnly", "1");
  if (target.diagnosticId) query.set("diagnosticId", target.diagnosticId);
  return "http://127.0.0.1:" + target.port + "/?" + query.toString();
}
