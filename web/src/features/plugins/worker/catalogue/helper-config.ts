// The third-party client values some catalogue helpers need (Kuwo's chart
// key and ids, Migu's user id, Qishui's in-car client parameters). They come
// from the setting `plugin.helperConfig`, absent by default; each value
// is checked by its form and dropped when it does not fit. A worker gets only
// the values of the source keys its script declares; the script runs in the
// same worker and could read them, so only service client ids belong here.

export interface KuwoConfig {
  /** AES-128 key of the chart query, 32 hex digits. */
  key?: string;
  /** 12 lower-case letters. */
  appId?: string;
  /** 8 digits. */
  appUid?: string;
  /** Client package name of the service's car player. */
  carSource?: string;
}

export interface MiguConfig {
  /** 23 digits. */
  userId?: string;
}

export const QISHUI_CLIENT_KEYS = [
  "aid",
  "app_id",
  "app_name",
  "version_code",
  "version_name",
  "channel",
  "sdk_aid",
  "caller_name",
  "sdk_version_code",
  "sdk_version_name",
  "sdk_channel",
  "vehicle_type",
  "device_brand",
  "device_type",
] as const;

export type QishuiConfig = Record<(typeof QISHUI_CLIENT_KEYS)[number], string>;

export interface HelperConfig {
  kw?: KuwoConfig;
  mg?: MiguConfig;
  qs?: QishuiConfig;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

function fits(value: unknown, form: RegExp): string | undefined {
  return typeof value === "string" && form.test(value) ? value : undefined;
}

const PACKAGE_NAME = /^(?=.{3,128}$)[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$/;
const CLIENT_VALUE = /^[A-Za-z0-9._-]{1,64}$/;

function kuwo(value: unknown): KuwoConfig | undefined {
  if (!isObj(value)) return undefined;
  const out: KuwoConfig = {};
  const key = fits(value.key, /^[0-9a-fA-F]{32}$/);
  const appId = fits(value.appId, /^[a-z]{12}$/);
  const appUid = fits(value.appUid, /^\d{8}$/);
  const carSource = fits(value.carSource, PACKAGE_NAME);
  if (key) out.key = key.toLowerCase();
  if (appId) out.appId = appId;
  if (appUid) out.appUid = appUid;
  if (carSource) out.carSource = carSource;
  return Object.keys(out).length > 0 ? out : undefined;
}

function migu(value: unknown): MiguConfig | undefined {
  if (!isObj(value)) return undefined;
  const userId = fits(value.userId, /^\d{23}$/);
  return userId ? { userId } : undefined;
}

function qishui(value: unknown): QishuiConfig | undefined {
  if (!isObj(value)) return undefined;
  const out: Partial<QishuiConfig> = {};
  for (const key of QISHUI_CLIENT_KEYS) {
    const v = fits(value[key], CLIENT_VALUE);
    if (!v) return undefined;
    out[key] = v;
  }
  return out as QishuiConfig;
}

/** The well-formed part of a `plugin.helperConfig` value; anything else is dropped. */
export function parseHelperConfig(value: unknown): HelperConfig {
  if (!isObj(value)) return {};
  const out: HelperConfig = {};
  const kw = kuwo(value.kw);
  const mg = migu(value.mg);
  const qs = qishui(value.qs);
  if (kw) out.kw = kw;
  if (mg) out.mg = mg;
  if (qs) out.qs = qs;
  return out;
}

/** Which configuration entry a source key reads. */
export function configKeyOf(sourceKey: string): keyof HelperConfig | undefined {
  if (sourceKey === "kw" || sourceKey === "mg" || sourceKey === "qs") return sourceKey;
  if (sourceKey === "qishui") return "qs";
  return undefined;
}

/** Only the entries the given source keys read. */
export function configForKeys(config: HelperConfig, sourceKeys: Iterable<string>): HelperConfig {
  const out: HelperConfig = {};
  for (const key of sourceKeys) {
    const entry = configKeyOf(key);
    if (entry && config[entry]) (out as Obj)[entry] = config[entry];
  }
  return out;
}

export const kuwoChartsConfigured = (c: HelperConfig) => Boolean(c.kw?.key && c.kw.appId && c.kw.carSource);
export const kuwoTagsConfigured = (c: HelperConfig) => Boolean(c.kw?.appUid);
