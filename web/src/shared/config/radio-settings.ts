// Normalised readings of the radio preferences (`radio.*` settings): the
// settings page and the radio directories read the stored values through these.

export type RadioMode = "domestic" | "international";

/** Any value other than "domestic" counts as "international". */
export function normalizeRadioMode(value: unknown): RadioMode {
  return value === "domestic" ? "domestic" : "international";
}

/** Trimmed and upper-cased; kept only when exactly two letters A to Z, else "". */
export function normalizeCountryCode(value: unknown): string {
  if (typeof value !== "string") return "";
  const code = value.trim().toUpperCase();
  return /^[A-Z]{2}$/.test(code) ? code : "";
}

/** The domestic directory's regions, in the order the choice lists them. */
export const DOMESTIC_REGIONS = [
  "央广",
  "北京",
  "天津",
  "河北",
  "山西",
  "内蒙古",
  "辽宁",
  "吉林",
  "黑龙江",
  "上海",
  "江苏",
  "浙江",
  "安徽",
  "福建",
  "江西",
  "山东",
  "河南",
  "湖北",
  "湖南",
  "广东",
  "广西",
  "海南",
  "重庆",
  "四川",
  "贵州",
  "云南",
  "西藏",
  "陕西",
  "甘肃",
  "青海",
  "宁夏",
  "新疆",
  "网络台",
] as const;
