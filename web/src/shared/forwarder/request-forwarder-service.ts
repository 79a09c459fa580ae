// "@infra/request-forwarder": how the page reaches the host's loopback media
// forwarder: its port, and the per-launch token every forwarder URL carries.
import { invokeCommand, subscribeEvent } from "../infra/bridge";

export interface RequestForwarderService {
  getPort(): Promise<number | null>;
  onPortChanged(callback: (port: number) => void): () => void;
  /**
   * The launch's forwarder token, or null outside the shell or on failure.
   * The forwarder refuses every request without it: the loopback port is open
   * to every local process and web page, the token only to our own pages.
   */
  getToken(): Promise<string | null>;
}

export function createRequestForwarderService(): RequestForwarderService {
  // One token per launch: asked once, kept once known.
  let token: Promise<string | null> | null = null;
  return {
    async getPort() {
      try {
        const port = await invokeCommand("forwarder_get_port");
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
    getToken() {
      if (!token) {
        const asked = invokeCommand("forwarder_get_token").then(
          (answer) => (typeof answer === "string" && answer !== "" ? answer : null),
          () => null,
        );
        token = asked;
        // a failed ask is tried again next time
        void asked.then((value) => {
          if (value === null && token === asked) token = null;
        });
      }
      return token;
    },
  };
}

/** A remote source (`url`) or a local file by absolute path (`file`). */
export type ForwarderTarget = {
  port: number;
  /** The launch's token (`getToken`). */
  token: string;
  headers?: Record<string, string>;
  publicOnly?: boolean;
  diagnosticId?: string;
} & ({ url: string } | { file: string });

/**
 * The one place that builds a forwarder address: `url` (or `file`, which the
 * forwarder answers from the local file itself), then `headers` (only with at
 * least one header), `publicOnly` "1" (only when asked), `diagnosticId` (only
 * when non-empty) and last the launch's `token`, each form-encoded. The
 * forwarder refuses an address without the token.
 */
export function buildForwarderUrl(target: ForwarderTarget): string {
  const query = new URLSearchParams();
  if ("file" in target) query.set("file", target.file);
  else query.set("url", target.url);
  if (target.headers && Object.keys(target.headers).length > 0) query.set("headers", JSON.stringify(target.headers));
  if (target.publicOnly) query.set("publicOnly", "1");
  if (target.diagnosticId) query.set("diagnosticId", target.diagnosticId);
  query.set("token", target.token);
  return "http://127.0.0.1:" + target.port + "/?" + query.toString();
}
