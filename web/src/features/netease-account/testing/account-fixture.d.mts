// Types of account-fixture.mjs (plain JavaScript, shared with the end-to-end suite and the benchmark).
import type { KeyObject } from "node:crypto";

export const TEST_PRESET_KEY: string;
export const TEST_IV: string;

export interface TestWeapiKeys {
  presetKey: string;
  iv: string;
  modulus: string;
  privateKey: KeyObject;
  publicKey: KeyObject;
}

export function makeTestWeapiKeys(): TestWeapiKeys;
export function decryptWeapiBody(body: string, keys: TestWeapiKeys): { data: Record<string, unknown>; secret: string };
export function songRecord(id: number | string, extra?: Record<string, unknown>): Record<string, unknown>;

export interface TestAccount {
  profile: Record<string, unknown>;
  daily: Array<Record<string, unknown>>;
  fm: Array<Record<string, unknown>>;
  radar: { id: number; name: string; description: string; tracks: number; trackIds: number } | null;
  urls: Record<string, Record<string, unknown>>;
  lyrics: Record<string, { lrc?: string; tlyric?: string }>;
  /** Paths answered with 500 by the handler. */
  failing?: string[];
  csrf?: string;
}

export function defaultAccount(overrides?: Partial<TestAccount>): TestAccount;
export function accountAnswer(
  account: TestAccount,
  request: { method: string; path: string; data?: Record<string, unknown> },
  hold?: (path: string) => Promise<void> | void,
): Promise<{ status: number; body: Record<string, unknown> }>;
export function accountApiHandler(
  account: TestAccount,
  keys: TestWeapiKeys,
  hold?: (path: string) => Promise<void> | void,
): (req: unknown, res: unknown, body: Buffer) => Promise<void>;
