// Types of services-fixture.mjs (plain JavaScript, shared with the end-to-end suite and the benchmarks).
import type { IncomingMessage, ServerResponse } from "node:http";

export const TEST_HELPER_CONFIG: {
  kw: { key: string; appId: string; appUid: string; carSource: string };
  mg: { userId: string };
  qs: Record<string, string>;
};

export function catalogueHostNames(): string[];

export interface CatalogueServicesState {
  tokens: number;
  qsFailure: number;
  held: number;
  heldClosed: number;
  delayMs: number;
}

export function catalogueServices(options?: {
  audioUrl?: string;
  config?: typeof TEST_HELPER_CONFIG;
  delayMs?: number;
  total?: number;
  hold?: string;
  hostile?: string;
}): {
  hosts: Record<string, (req: IncomingMessage, res: ServerResponse, body: Buffer) => Promise<void>>;
  state: CatalogueServicesState;
};
