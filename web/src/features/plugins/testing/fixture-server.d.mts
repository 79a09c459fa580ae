// Types of fixture-server.mjs (plain JavaScript, shared with the end-to-end suite).
export function sampleScript(name: string, origin: string, targets?: unknown): string;

export interface FixtureServer {
  origin: string;
  port: number;
  /** Paths requested, in order. */
  requests: string[];
  /** Resolves when a held request's connection was closed by the client. */
  heldClosed(): Promise<void>;
  heldCount(): number;
  close(): Promise<void>;
}

export function startFixtureServer(
  scriptTargets?: unknown,
  pages?: Record<string, { type: string; body: string }>,
): Promise<FixtureServer>;
